// Renders glTF scenes in a web viewer, three.js in headless Chromium, from
// their own camera, so that what a web page shows can be compared with the
// document pixel by pixel.
//
//   node scripts/web_render/web_render.js [--chromium PATH] [--tone-mapping none|aces|agx|neutral] JOBS.json
//
// JOBS.json lists {"glb", "png", "width", "height", "background", "texels"}
// objects, as for blender_render.py. The page (viewer.html), three.js and the
// scenes are served from a server on the loopback address that this run
// starts and stops; nothing else is fetched. Exits 0 when every PNG was
// written; else the last line says what failed.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');

const HERE = __dirname;
const THREE_ROOT = path.join(HERE, 'node_modules', 'three');
const JOB_SECONDS = 300;  // for loading the page, and for each scene
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.glb': 'model/gltf-binary' };

// Software WebGL (SwiftShader through ANGLE): no GPU here or on CI. No
// sandbox, which does not start as root; the rest keeps the browser from
// reaching anything but the page's server.
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
  '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--disable-dev-shm-usage',
];

function usage(message) {
  console.error(`web_render: ${message}`);
  console.error('usage: web_render.js [--chromium PATH] [--tone-mapping none|aces|agx|neutral] JOBS.json');
  process.exit(2);
}

function parseArguments(argv) {
  const options = { chromium: '/usr/bin/chromium', toneMapping: 'none', jobs: null };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--chromium' && i + 1 < argv.length) options.chromium = argv[++i];
    else if (argv[i] === '--tone-mapping' && i + 1 < argv.length) options.toneMapping = argv[++i];
    else if (options.jobs === null && !argv[i].startsWith('--')) options.jobs = argv[i];
    else usage(`unexpected argument ${argv[i]}`);
  }
  if (options.jobs === null) usage('no JOBS.json given');
  if (!['none', 'aces', 'agx', 'neutral'].includes(options.toneMapping)) usage(`unknown tone mapping ${options.toneMapping}`);
  return options;
}

// The file a request names, or null: the page, three.js's own files, and
// the listed scenes by number.
function servedFile(jobs, pathname) {
  if (pathname === '/') return path.join(HERE, 'viewer.html');
  const scene = /^\/scene\/(\d+)\.glb$/.exec(pathname);
  if (scene) return Number(scene[1]) < jobs.length ? jobs[Number(scene[1])].glb : null;
  if (pathname.startsWith('/three/')) {
    const file = path.normalize(path.join(THREE_ROOT, decodeURIComponent(pathname.slice('/three/'.length))));
    return file.startsWith(THREE_ROOT + path.sep) ? file : null;
  }
  return null;
}

function startServer(jobs) {
  const server = http.createServer((request, response) => {
    const file = servedFile(jobs, new URL(request.url, 'http://127.0.0.1').pathname);
    fs.readFile(file ?? '', (error, data) => {
      if (file === null || error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' }).end(data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// An error with what the page reported, which is printed before its message.
function failure(message, details) {
  return Object.assign(new Error(message), { details: [...details] });
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  let chromium;
  try {
    ({ chromium } = require('playwright-core'));
    require.resolve('three', { paths: [HERE] });
  } catch (error) {
    throw new Error(`three.js or playwright-core is not installed (scripts/setup.sh installs them, or: npm ci --prefix ${HERE})`);
  }
  if (!fs.existsSync(options.chromium)) throw new Error(`no Chromium at ${options.chromium} (Debian's chromium package)`);
  const jobs = JSON.parse(fs.readFileSync(options.jobs, 'utf8'));
  for (const job of jobs)
    if (!['nearest', 'file'].includes(job.texels)) throw new Error(`${job.glb}: texels must be "nearest" or "file"`);

  const server = await startServer(jobs);
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({ executablePath: options.chromium, args: CHROMIUM_ARGS, timeout: 120000 });
  try {
    const page = await browser.newPage({ viewport: { width: 64, height: 64 }, deviceScaleFactor: 1 });
    // What the page reports as an error fails the run at once, waiting or not.
    const problems = [];
    let reportProblem;
    const failed = new Promise((_, reject) => { reportProblem = reject; });
    failed.catch(() => {});
    const problem = text => {
      problems.push(text);
      reportProblem(new Error('the page reported an error'));
    };
    page.on('pageerror', error => problem(error.message));
    page.on('console', message => { if (message.type() === 'error') problem(message.text()); });
    // Nor does a page that stops answering hold the run.
    const unlessFailed = promise => {
      let timer;
      const late = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`no answer in ${JOB_SECONDS} s`)), JOB_SECONDS * 1000);
      });
      return Promise.race([promise, failed, late]).finally(() => clearTimeout(timer));
    };
    try {
      await page.goto(`${base}/`);
      await unlessFailed(page.waitForFunction(() => window.viewerReady === true, null, { timeout: 0 }));
    } catch (error) {
      throw failure(`the viewer page did not load: ${error.message}`, problems);
    }
    for (const [index, job] of jobs.entries()) {
      try {
        await page.setViewportSize({ width: job.width, height: job.height });
        const result = await unlessFailed(page.evaluate(request => window.render(request), {
          url: `${base}/scene/${index}.glb`, width: job.width, height: job.height,
          background: job.background, texels: job.texels, toneMapping: options.toneMapping,
        }));
        fs.writeFileSync(job.png, Buffer.from(result.png.slice(result.png.indexOf(',') + 1), 'base64'));
        console.log(`${job.png}: ${job.width}x${job.height}, ${result.info.renderer}, ${result.info.samples} samples, `
                    + `camera aspect ${result.info.aspect}`);
      } catch (error) {
        throw failure(`${job.glb} was not rendered: ${error.message}`, problems);
      }
    }
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch(error => {
  const [first, ...rest] = error.message.split('\n');
  for (const line of [...rest, ...(error.details ?? [])]) console.error(line);
  console.error(`web_render: ${first}`);
  process.exit(1);
});
