#!/usr/bin/env python3
"""Runs every benchmark and prints the tables with their ratios and goals, in
Markdown that can be pasted into a note.

1. Decode kernels (kavri_bench_kernels, Google Benchmark) beside their limits:
   a plain PackBits decoder, zlib's and libdeflate's one-shot inflate of the
   same streams, memcpy of the same bytes.
2. Whole-file decode of every layer channel of painted-looking documents
   (made by make_documents.py, kept outside the repository) by the reader as
   shipped, beside the limit measured in the same run (one read of the file
   plus the plain decode of its streams) and the peers psd-tools and
   ImageMagick: inside the benchmark, and at the command line as whole
   processes (`psdinfo --verify` against `convert FILE null:` and psd-tools
   decoding every layer); the peak memory of each; and the Windows build's
   decode under Wine beside the Linux build's, on the same files.
3. Whole import of the RLE document through the reference host
   (kavri_bench_import), once per import type with the default savers, with
   the host's breakdown by phase and the peak memory beside its bound, beside
   psd-tools exporting the same layers to PNG files.
4. The exports at the size of a real print document (an A4 page at 300 dpi,
   made by make_documents.py --a4) imported as DenseMesh: the import, the glTF
   and the scene JSON each with its seconds and peak memory, and the whole
   kavri-import run with both exports, beside their goals.
5. With --poster only: a poster (11585 x 11585, the pixels of an A0 page at
   300 dpi, 4 RGBA layers, RLE, made at benchmark time): the decode
   (psdinfo --verify), the import per type and the Flat import with both
   exports, seconds and peak memory, each beside the decode and its goal.

usage: bench/run_bench.py [--build build/bench] [--windows-build build/bench-windows]
                          [--documents build/bench/documents] [--size 2048] [--layers 16]
                          [--repeats 3] [--no-peers] [--no-windows] [--kernels-only] [--import-only]
                          [--no-import] [--no-exports] [--poster] [--poster-only]
Build first: cmake --preset bench && cmake --build --preset bench, and for the
Windows column cmake --preset bench-windows && cmake --build --preset bench-windows.
"""
import argparse
import datetime
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = '/usr/bin/python3'  # the interpreter Debian's psd-tools is installed for


def run_measured(command, env=None):
    """Runs command; returns (stdout, wall seconds, peak resident MB)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL, env=env)
    output = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    seconds = time.perf_counter() - start
    if process.returncode != 0:
        raise RuntimeError('%s failed with %d' % (' '.join(command), process.returncode))
    return output.decode(), seconds, usage.ru_maxrss / 1024.0


def best_of(repeats, command, env=None):
    """Runs a whole process repeats times: (output of the fastest run, its wall
    seconds, the largest peak resident MB of all runs)."""
    best, peak = None, 0.0
    for _ in range(repeats):
        output, seconds, mb = run_measured(command, env)
        peak = max(peak, mb)
        if best is None or seconds < best[1]:
            best = (output, seconds)
    return best[0], best[1], peak


KERNEL_PAIRS = [
    ('ours/rle8', 'limit/packbits8', 'PackBits decode'),
    ('ours/zip8', 'limit/libdeflate8', 'ZIP inflate (vs libdeflate)'),
    ('ours/zip8', 'limit/zlib8', 'ZIP inflate (vs zlib)'),
    ('ours/zippred8', 'limit/inflate+delta8', 'ZIP + prediction, 8-bit'),
]
STEP_PAIRS = [('swap16', 2), ('swap32', 4), ('delta8', 1), ('delta16', 2), ('delta32', 4),
              ('interleave3', 4), ('interleave4', 4)]


def kernels(build):
    program = os.path.join(build, 'bin', 'kavri_bench_kernels')
    output, _, _ = run_measured([program, '--benchmark_format=json', '--benchmark_min_time=0.5'])
    speed = {}
    for b in json.loads(output)['benchmarks']:
        if 'bytes_per_second' in b:
            speed[b['name']] = b['bytes_per_second'] / 1e6
    print('## Decode kernels (MB/s of output; ratio = limit speed / our speed, lower is better)\n')
    print('| kernel | ours MB/s | limit | limit MB/s | ratio |')
    print('|-|-|-|-|-|')
    for ours, limit, label in KERNEL_PAIRS:
        if ours in speed and limit in speed:
            print('| %s | %.0f | %s | %.0f | %.2f |' % (label, speed[ours], limit, speed[limit],
                                                       speed[limit] / speed[ours]))
    for step, bytes_per_sample in STEP_PAIRS:
        for side in (2048, 8192):
            ours = 'ours/%s/%d' % (step, side)
            limit = 'limit/memcpy/%d/%d' % (side, bytes_per_sample)
            if ours in speed and limit in speed:
                ratio = speed[limit] / speed[ours]
                print('| %s %dx%d | %.0f | memcpy | %.0f | %.2f %s |' % (
                    step, side, side, speed[ours], speed[limit], ratio, 'ok' if ratio <= 2 else 'OVER 2x'))
    print()


def imagemagick_environment(folder):
    """A policy that lets ImageMagick keep large documents in memory."""
    policy = os.path.join(folder, 'policy.xml')
    with open(policy, 'w') as f:
        f.write('<policymap>\n'
                '  <policy domain="resource" name="memory" value="16GiB"/>\n'
                '  <policy domain="resource" name="map" value="16GiB"/>\n'
                '  <policy domain="resource" name="area" value="4GP"/>\n'
                '  <policy domain="resource" name="disk" value="16GiB"/>\n'
                '  <policy domain="resource" name="width" value="64KP"/>\n'
                '  <policy domain="resource" name="height" value="64KP"/>\n'
                '</policymap>\n')
    env = dict(os.environ)
    env['MAGICK_CONFIGURE_PATH'] = folder
    return env


KINDS = (('rle', 'RLE'), ('zip', 'ZIP'), ('zippred', 'ZIP with prediction'))


def windows_environment(windows_build):
    """Wine's prefix inside the Windows build; its server and first-run set-up
    start with their streams closed, as in scripts/test.sh."""
    env = dict(os.environ, WINEPREFIX=os.path.join(windows_build, 'wineprefix'), WINEDEBUG='-all', DISPLAY='')
    os.makedirs(env['WINEPREFIX'], exist_ok=True)
    for command in (['wineserver', '-p'], ['wine', 'wineboot', '-i']):
        subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return env


def ratio(numerator, denominator):
    return numerator / denominator if numerator is not None and denominator else None


def cell(value, form='%.2f'):
    return '-' if value is None else form % value


def whole_file(build, windows_build, documents, size, layers, repeats, peers, windows, goals):
    subprocess.run([PYTHON, os.path.join(HERE, 'make_documents.py'), documents, '--size', str(size),
                    '--layers', str(layers)], check=True)
    program = os.path.join(build, 'bin', 'kavri_bench_file')
    psdinfo = os.path.join(build, 'bin', 'psdinfo')
    windows_program = os.path.join(windows_build, 'bin', 'kavri_bench_file.exe')
    scratch = tempfile.mkdtemp(prefix='kavri_bench_')
    magick_env = imagemagick_environment(scratch)
    wine_env = None
    if windows and os.path.exists(windows_program):
        wine_env = windows_environment(windows_build)
    rows = []
    for kind, _ in KINDS:
        path = os.path.join(documents, 'painted_%d_%d_%s.psd' % (size, layers, kind))
        reader = json.loads(run_measured([program, 'reader', path, str(repeats)])[0])
        _, _, reader_mb = run_measured([program, 'reader', path, '1'])
        limit = json.loads(run_measured([program, 'limit', path, str(repeats)])[0])
        _, verify, verify_mb = best_of(repeats, [psdinfo, '--verify', path])
        row = {'kind': kind, 'file_mb': os.path.getsize(path) / 1e6, 'planes': reader['planes'],
               'plane_mb': reader['plane_bytes'] / 1e6, 'ours': reader['seconds'], 'ours_mb': reader_mb,
               'limit': limit['seconds'], 'verify': verify, 'verify_mb': verify_mb, 'inflate': reader['inflate']}
        # Right after the Linux runs, so that both see the same machine.
        if wine_env is not None:
            windows_path = 'Z:' + os.path.abspath(path).replace('/', '\\')
            out = run_measured(['wine', windows_program, 'reader', windows_path, str(repeats)], wine_env)[0]
            windows_reader = json.loads(out.strip().splitlines()[-1])
            row['windows'], row['windows_inflate'] = windows_reader['seconds'], windows_reader['inflate']
            out = run_measured(['wine', windows_program, 'limit', windows_path, str(repeats)], wine_env)[0]
            row['windows_limit'] = json.loads(out.strip().splitlines()[-1])['seconds']
        if peers:
            try:
                # Its own clock inside the process, and the whole process.
                runs = [run_measured([PYTHON, os.path.join(HERE, 'peer_psdtools.py'), path]) for _ in range(repeats)]
                row['psdtools'] = min(json.loads(out)['seconds'] for out, _, _ in runs)
                row['psdtools_process'] = min(seconds for _, seconds, _ in runs)
                row['psdtools_mb'] = max(mb for _, _, mb in runs)
            except RuntimeError as error:
                print('psd-tools: %s' % error, file=sys.stderr)
            try:
                _, row['magick'], row['magick_mb'] = best_of(repeats, ['/usr/bin/convert', path, 'null:'], magick_env)
            except (RuntimeError, FileNotFoundError) as error:
                print('ImageMagick: %s' % error, file=sys.stderr)
        rows.append(row)
        print('measured %s' % kind, file=sys.stderr)
    if wine_env is not None:
        subprocess.run(['wineserver', '-k'], env=wine_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    print('## Whole-file decode of every layer channel (%dx%d, %d RGBA layers, 8-bit)\n' % (size, size, layers))
    print('Inside the benchmark, best of %d: "ours" is the reader as shipped (its own MallocAllocator, no heap'
          % repeats)
    print('tuning), the limit one read of the file plus the plain decode of its streams into one warm buffer;'
          ' psd-tools')
    print('by its own clock; ImageMagick (`convert FILE null:`) as a whole process, having no other clock.\n')
    print('| file | MB | planes (MB) | ours s | limit s | ours/limit (<=1.3) | psd-tools s | psd-tools/ours (>=3) '
          '| ImageMagick s | ImageMagick/ours (>=5) |')
    print('|-|-|-|-|-|-|-|-|-|-|')
    for r in rows:
        r['limit_ratio'] = ratio(r['ours'], r['limit'])
        r['psdtools_ratio'] = ratio(r.get('psdtools'), r['ours'])
        r['magick_ratio'] = ratio(r.get('magick'), r['ours'])
        print('| %s | %.0f | %d (%.0f) | %.3f | %.3f | %s | %s | %s | %s | %s |' % (
            r['kind'], r['file_mb'], r['planes'], r['plane_mb'], r['ours'], r['limit'], cell(r['limit_ratio']),
            cell(r.get('psdtools')), cell(r['psdtools_ratio'], '%.1f'), cell(r.get('magick')),
            cell(r['magick_ratio'], '%.1f')))

    print('\n## At the command line: whole processes, wall seconds, best of %d\n' % repeats)
    print('`psdinfo --verify FILE` (every layer channel and the merged image), `convert FILE null:`, and psd-tools')
    print('decoding every layer channel (bench/peer_psdtools.py, interpreter start included).\n')
    print('| file | psdinfo --verify s | convert s | convert/psdinfo (>=5) | psd-tools s | psd-tools/psdinfo (>=3) |')
    print('|-|-|-|-|-|-|')
    for r in rows:
        r['magick_cli_ratio'] = ratio(r.get('magick'), r['verify'])
        r['psdtools_cli_ratio'] = ratio(r.get('psdtools_process'), r['verify'])
        print('| %s | %.3f | %s | %s | %s | %s |' % (
            r['kind'], r['verify'], cell(r.get('magick')), cell(r['magick_cli_ratio'], '%.1f'),
            cell(r.get('psdtools_process')), cell(r['psdtools_cli_ratio'], '%.1f')))

    print('\n## Peak memory of the same decodes (resident MB)\n')
    print('"ours" is the decode inside the benchmark; psdinfo --verify the whole command.\n')
    print('| file | ours | psdinfo --verify | psd-tools | ours/psd-tools (<0.25) | ImageMagick | ours/ImageMagick (<0.1) |')
    print('|-|-|-|-|-|-|-|')
    for r in rows:
        r['psdtools_mb_ratio'] = ratio(r['ours_mb'], r.get('psdtools_mb'))
        r['magick_mb_ratio'] = ratio(r['ours_mb'], r.get('magick_mb'))
        print('| %s | %.0f | %.0f | %s | %s | %s | %s |' % (
            r['kind'], r['ours_mb'], r['verify_mb'], cell(r.get('psdtools_mb'), '%.0f'),
            cell(r['psdtools_mb_ratio'], '%.3f'), cell(r.get('magick_mb'), '%.0f'), cell(r['magick_mb_ratio'], '%.3f')))

    print('\n## The Windows build under Wine beside the Linux build, same files, same run\n')
    if wine_env is None:
        print('Not measured: %s.\n' % ('--no-windows' if not windows else
                                       'no %s (cmake --preset bench-windows && cmake --build --preset bench-windows)'
                                       % windows_program))
    else:
        print('Inside the benchmark, best of %d; the same reader, inflating with %s on Linux and %s on Windows.\n'
              % (repeats, rows[0]['inflate'], rows[0]['windows_inflate']))
        print('| file | Linux s | Windows s | Windows/Linux (ZIP <=1.3) | Windows limit s | Windows ours/limit |')
        print('|-|-|-|-|-|-|')
        for r in rows:
            r['windows_ratio'] = ratio(r['windows'], r['ours'])
            print('| %s | %.3f | %.3f | %.2f | %.3f | %.2f |' % (r['kind'], r['ours'], r['windows'], r['windows_ratio'],
                                                             r['windows_limit'], r['windows'] / r['windows_limit']))
    print()

    def worst(key, largest=True):
        values = [(r[key], r['kind']) for r in rows if r.get(key) is not None]
        if not values:
            return None
        return max(values) if largest else min(values)

    zip_rows = [r for r in rows if r['kind'] != 'rle' and r.get('windows_ratio') is not None]
    windows_worst = max((r['windows_ratio'], r['kind']) for r in zip_rows) if zip_rows else None
    goals.extend([
        ('decode within 1.3x of the same-run limit, every file', worst('limit_ratio'), lambda v: v <= 1.3),
        ('>= 5x faster than ImageMagick, in the benchmark', worst('magick_ratio', False), lambda v: v >= 5),
        ('>= 3x faster than psd-tools, in the benchmark', worst('psdtools_ratio', False), lambda v: v >= 3),
        ('>= 5x faster than ImageMagick, at the command line', worst('magick_cli_ratio', False), lambda v: v >= 5),
        ('>= 3x faster than psd-tools, at the command line', worst('psdtools_cli_ratio', False), lambda v: v >= 3),
        ('Windows ZIP decode under Wine within 1.3x of Linux', windows_worst, lambda v: v <= 1.3),
        ('decode peak memory below 1/4 of psd-tools\'', worst('psdtools_mb_ratio'), lambda v: v < 0.25),
        ('decode peak memory below 1/10 of ImageMagick\'s', worst('magick_mb_ratio'), lambda v: v < 0.1),
    ])


IMPORT_TYPES = ('Sphere', 'Flat', 'DenseMesh')
PHASES = ('decode', 'composition', 'saving', 'loading back', 'geometry', 'other')


def empty_folder(folder):
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    return folder


def whole_import(build, documents, size, layers, repeats, peers, goals):
    subprocess.run([PYTHON, os.path.join(HERE, 'make_documents.py'), documents, '--size', str(size),
                    '--layers', str(layers)], check=True)
    path = os.path.join(documents, 'painted_%d_%d_rle.psd' % (size, layers))
    program = os.path.join(build, 'bin', 'kavri_bench_import')
    module = os.path.join(build, 'bin', 'kavri_Quor_64_2020.so')
    scratch = tempfile.mkdtemp(prefix='kavri_bench_import_')
    images = os.path.join(scratch, 'images') + os.sep

    def best_by_own_clock(command, folder):
        """The run with the fewest seconds by the program's own clock, with the
        largest peak resident MB of all runs."""
        best, peak = None, 0.0
        for _ in range(repeats):
            empty_folder(folder)
            out, _, mb = run_measured(command)
            result = json.loads(out)
            peak = max(peak, mb)
            if best is None or result['seconds'] < best['seconds']:
                best = result
        best['peak_mb'] = peak
        return best

    rows = []
    for kind in IMPORT_TYPES:
        # As kavri-import runs it, and again with the breakdown by phase.
        row = best_by_own_clock([program, module, path, kind, images], images)
        timed = best_by_own_clock([program, '--phases', module, path, kind, images], images)
        row['timed'], row['phases'] = timed['seconds'], timed['phases']
        row['peak_mb'] = max(row['peak_mb'], timed['peak_mb'])
        rows.append((kind, row))
        print('measured import %s' % kind, file=sys.stderr)
    peer = None
    if peers:
        folder = os.path.join(scratch, 'psdtools')
        peer = best_by_own_clock([PYTHON, os.path.join(HERE, 'peer_psdtools_export.py'), path, folder], folder)
        print('measured psd-tools export', file=sys.stderr)
        empty_folder(folder)
    empty_folder(images)

    plane_mb = size * size * 4 / 1048576.0  # one RGBA layer's planes, 8 bits
    print('\n## Whole import through the reference host (%dx%d, %d RGBA layers, RLE, default savers)\n'
          % (size, size, layers))
    print('Seconds are the best of %d runs by the import\'s own clock, as kavri-import runs it. The phases are the'
          % repeats)
    print('host\'s account of the best of as many runs with the breakdown on, which costs time of its own ("timed s"):')
    print('its service calls and the plug-in\'s own time between them. Decode is the plug-in reading a layer\'s')
    print('planes; composition the plug-in composing the layer\'s images and the host taking each pixel; saving and')
    print('loading back the host\'s image encoders and decoders (the default savers: 24-bit TGA, RLE); geometry the')
    print('plug-in\'s mesh with the host\'s points, polygons, vertex maps and sampling. The peer exports the same')
    print('layers to PNG with psd-tools'
          + (', by its own clock from opening the file to the last file written (%d files, %.2f s, peak %.0f MB).'
             % (peer['files'], peer['seconds'], peer['peak_mb']) if peer else ' (not measured).'))
    print()
    print('| import type | layers | points | polygons | s | psd-tools/ours (>=10) | timed s | ' + ' | '.join(PHASES)
          + ' |')
    print('|-|-|-|-|-|-|-|' + '-|' * len(PHASES))
    for kind, r in rows:
        r['speedup'] = ratio(peer['seconds'] if peer else None, r['seconds'])
        cells = [kind, '%d' % r['layers'], '%d' % r['points'], '%d' % r['polygons'], '%.2f' % r['seconds'],
                 cell(r['speedup'], '%.1f'), '%.2f' % r['timed']]
        cells += ['%.2f' % r['phases'][phase] for phase in PHASES]
        print('| ' + ' | '.join(cells) + ' |')

    print('\nPeak memory is the whole process\'s resident peak, the largest of the runs. Its bound is')
    print('2 x (one layer\'s planes + the host\'s images), each at the size of its data: the planes at one byte per')
    print('channel; the images the image list keeps at the fewest bytes per pixel that hold them exactly (counted from')
    print('their pixels: one for grey, three for opaque colour), and the largest layer\'s colour and alpha images')
    print('before saving. The second half is the room for what is not counted: the object (shown at the size of its')
    print('data: 12 bytes per point, 4 per vertex-map value and per polygon corner), the heap, the codecs\' buffers')
    print('and the program.\n')
    print('| import type | peak MB | planes MB | image list MB | images before saving MB | object MB | bound MB '
          '| peak/bound (<=1) |')
    print('|-|-|-|-|-|-|-|-|')
    for kind, r in rows:
        r['bound_mb'] = 2 * (plane_mb + r['list_image_mb'] + r['work_image_mb'])
        print('| %s | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.2f |' % (
            kind, r['peak_mb'], plane_mb, r['list_image_mb'], r['work_image_mb'], r['object_mb'], r['bound_mb'],
            r['peak_mb'] / r['bound_mb']))
    for kind, r in rows:
        goals.append(('whole import (%s) >= 10x faster than psd-tools\' PNG export' % kind,
                      (r['speedup'], kind) if r['speedup'] is not None else None, lambda v: v >= 10))
        goals.append(('whole import (%s) peak memory within its bound' % kind,
                      (r['peak_mb'] / r['bound_mb'], kind), lambda v: v <= 1))


EXPORT_GOALS = {'gltf': 2.0, 'scene_json': 3.0, 'whole_mb': 1500.0}


def exports(build, documents, repeats, goals):
    subprocess.run([PYTHON, os.path.join(HERE, 'make_documents.py'), documents, '--a4'], check=True)
    path = os.path.join(documents, 'painted_a4_300dpi.psd')
    program = os.path.join(build, 'bin', 'kavri_bench_import')
    kavri_import = os.path.join(build, 'bin', 'kavri-import')
    module = os.path.join(build, 'bin', 'kavri_Quor_64_2020.so')
    scratch = tempfile.mkdtemp(prefix='kavri_bench_exports_')
    images = os.path.join(scratch, 'images') + os.sep
    glb, scene_json = os.path.join(scratch, 'scene.glb'), os.path.join(scratch, 'scene.json')
    # Each part's fewest seconds and largest peak over the runs.
    parts = {}
    for _ in range(repeats):
        empty_folder(images)
        out, _, _ = run_measured([program, '--gltf', glb, '--scene-json', scene_json, module, path, 'DenseMesh',
                                  images])
        result = json.loads(out)
        measured = {'import': (result['seconds'], result['peak_resident_mb'])}
        for part in ('gltf', 'scene_json'):
            measured[part] = (result[part]['seconds'], result[part]['peak_mb'])
        for part, (seconds, mb) in measured.items():
            best = parts.get(part, (seconds, mb))
            parts[part] = (min(best[0], seconds), max(best[1], mb))
        points = result['points']
    json_mb = os.path.getsize(scene_json) / 1e6
    glb_mb = os.path.getsize(glb) / 1e6
    whole = None
    for _ in range(repeats):
        empty_folder(images)
        _, seconds, mb = run_measured([kavri_import, '--quiet', '--type', 'DenseMesh', '--save-dir', images,
                                       '--gltf', glb, '--scene-json', scene_json, path])
        whole = (min(whole[0], seconds), max(whole[1], mb)) if whole else (seconds, mb)
    empty_folder(images)
    for name in (glb, scene_json):
        os.remove(name)
    print('measured the exports', file=sys.stderr)

    print('\n## The exports of an A4 print document (3508 x 4960 at 300 dpi, DenseMesh)\n')
    print('The document (bench/make_documents.py --a4): a painted page without transparency under three smaller')
    print('painted layers with transparency, one at 65 %% opacity; %d points. kavri_bench_import times the import'
          % points)
    print('and then each export as kavri-import writes them (the glTF, %.0f MB, then the scene JSON, %.0f MB), best'
          % (glb_mb, json_mb))
    print('of %d; each part\'s peak is the process\'s resident peak while it ran (the scene it exports included),'
          % repeats)
    print('the largest of the runs. The whole run is `kavri-import --type DenseMesh --gltf --scene-json` as a process.')
    print()
    print('| part | s | goal s | peak MB | goal peak MB |')
    print('|-|-|-|-|-|')
    print('| import | %.2f | - | %.0f | - |' % parts['import'])
    print('| glTF export | %.2f | <= %.0f | %.0f | - |' % (parts['gltf'][0], EXPORT_GOALS['gltf'], parts['gltf'][1]))
    print('| scene JSON export | %.2f | <= %.0f | %.0f | - |' % (parts['scene_json'][0], EXPORT_GOALS['scene_json'],
                                                             parts['scene_json'][1]))
    print('| whole kavri-import run | %.2f | - | %.0f | <= %.0f |' % (whole[0], whole[1], EXPORT_GOALS['whole_mb']))
    goals.append(('A4 DenseMesh glTF export within 2 s', (parts['gltf'][0], 'A4'), lambda v: v <= EXPORT_GOALS['gltf']))
    goals.append(('A4 DenseMesh scene JSON export within 3 s', (parts['scene_json'][0], 'A4'),
                  lambda v: v <= EXPORT_GOALS['scene_json']))
    goals.append(('A4 DenseMesh kavri-import with both exports within 1500 MB peak', (whole[1], 'A4'),
                  lambda v: v <= EXPORT_GOALS['whole_mb']))


POSTER_SIDE, POSTER_LAYERS = 11585, 4  # an A0 page's pixels at 300 dpi (841 x 1189 mm), square
POSTER_GOALS = {'Flat': 5.0, 'exports': 9.0, 'DenseMesh': 8.0}  # at most this many times psdinfo --verify


def poster(build, documents, repeats, goals):
    """The poster row: one measurement at a time, as the machine is shared."""
    subprocess.run([PYTHON, os.path.join(HERE, 'make_documents.py'), documents, '--size', str(POSTER_SIDE),
                    '--layers', str(POSTER_LAYERS), '--kinds', 'rle'], check=True)
    path = os.path.join(documents, 'painted_%d_%d_rle.psd' % (POSTER_SIDE, POSTER_LAYERS))
    program = os.path.join(build, 'bin', 'kavri_bench_import')
    kavri_import = os.path.join(build, 'bin', 'kavri-import')
    psdinfo = os.path.join(build, 'bin', 'psdinfo')
    module = os.path.join(build, 'bin', 'kavri_Quor_64_2020.so')
    scratch = tempfile.mkdtemp(prefix='kavri_bench_poster_', dir=os.path.dirname(os.path.abspath(documents)))
    images = os.path.join(scratch, 'images') + os.sep
    glb, scene_json = os.path.join(scratch, 'scene.glb'), os.path.join(scratch, 'scene.json')
    loads = []

    def measured(command):
        """The fastest of the runs by wall clock, the largest peak, and the load before each."""
        best, peak = None, 0.0
        for _ in range(repeats):
            empty_folder(images)
            loads.append(os.getloadavg()[0])
            out, seconds, mb = run_measured(command)
            peak = max(peak, mb)
            if best is None or seconds < best[1]:
                best = (out, seconds)
        return best[0], best[1], peak

    _, verify, verify_mb = measured([psdinfo, '--verify', path])
    rows = {}
    for kind in IMPORT_TYPES:
        out, seconds, peak_mb = measured([program, module, path, kind, images])
        row = json.loads(out)
        row.update(process=seconds, peak_mb=peak_mb)
        row['phases'] = json.loads(measured([program, '--phases', module, path, kind, images])[0])['phases']
        rows[kind] = row
        print('measured the poster, %s' % kind, file=sys.stderr)
    # The Flat import with both exports: the parts inside one process (whose
    # whole peak it keeps itself), and kavri-import as a user runs it.
    parts, _, _ = measured([program, '--gltf', glb, '--scene-json', scene_json, module, path, 'Flat', images])
    parts = json.loads(parts)
    _, exports, exports_mb = measured([kavri_import, '--quiet', '--type', 'Flat', '--save-dir', images,
                                       '--gltf', glb, '--scene-json', scene_json, path])
    empty_folder(images)
    for name in (glb, scene_json):
        if os.path.exists(name):
            os.remove(name)
    os.rmdir(images)
    os.rmdir(scratch)
    print('measured the poster\'s exports', file=sys.stderr)

    layer_mb = POSTER_SIDE * POSTER_SIDE * 4 / 1048576.0  # one RGBA layer's planes, 8 bits
    print('\n## A poster: %d x %d (an A0 page\'s pixels at 300 dpi), %d RGBA layers, RLE\n'
          % (POSTER_SIDE, POSTER_SIDE, POSTER_LAYERS))
    print('Made by bench/make_documents.py at benchmark time (%.2f GB). Whole processes, wall seconds, best of %d;'
          % (os.path.getsize(path) / 1e9, repeats))
    print('load average (1 min) before the runs %.1f to %.1f. The decode is `psdinfo --verify` (every layer channel'
          % (min(loads), max(loads)))
    print('and the merged image); the imports are kavri_bench_import (the 2020 module, default savers); "with both')
    print('exports" is `kavri-import --type Flat --gltf --scene-json`. The phases come from as many runs with the')
    print('breakdown on. Peak memory is the process\'s resident peak. Its bound: the images the host must hold at')
    print('once (the image list of the layers before a layer, at the fewest bytes per pixel that hold each image, and')
    print('that layer\'s colour and alpha images before saving; or the whole image list) plus one and a half layers')
    print('(a layer: %.0f MB of planes), and for DenseMesh the object' % layer_mb)
    print('it builds (12 bytes per point, 4 per vertex-map value and per polygon corner) on top.\n')
    print('| run | s | x decode | goal | peak MB | bound MB | peak/bound | ' + ' | '.join(PHASES) + ' |')
    print('|-|-|-|-|-|-|-|' + '-|' * len(PHASES))
    print('| psdinfo --verify (decode) | %.2f | 1.0 | - | %.0f | - | - |%s' % (verify, verify_mb, ' - |' * len(PHASES)))
    for kind in IMPORT_TYPES:
        r = rows[kind]
        r['ratio'] = r['process'] / verify
        r['bound_mb'] = r['held_image_mb'] + 1.5 * layer_mb + (r['object_mb'] if kind == 'DenseMesh' else 0.0)
        goal = POSTER_GOALS.get(kind)
        print('| import %s | %.2f | %.1f | %s | %.0f | %.0f | %.2f | %s |' % (
            kind, r['process'], r['ratio'], '<= %.0f' % goal if goal else '-', r['peak_mb'], r['bound_mb'],
            r['peak_mb'] / r['bound_mb'], ' | '.join('%.2f' % r['phases'][phase] for phase in PHASES)))
    flat = rows['Flat']
    exports_ratio = exports / verify
    print('| kavri-import Flat with both exports | %.2f | %.1f | <= %.0f | %.0f | - | - |%s' % (
        exports, exports_ratio, POSTER_GOALS['exports'], exports_mb, ' - |' * len(PHASES)))
    print('\nInside kavri_bench_import, the Flat import with both exports: import %.2f s, glTF %.2f s (own peak'
          % (parts['seconds'], parts['gltf']['seconds']))
    print('%.0f MB), scene JSON %.2f s (own peak %.0f MB); the whole run\'s peak %.0f MB.' % (
        parts['gltf']['peak_mb'], parts['scene_json']['seconds'], parts['scene_json']['peak_mb'],
        parts['whole_peak_mb']))
    goals.append(('poster Flat import within 5x psdinfo --verify', (flat['ratio'], 'poster'),
                  lambda v: v <= POSTER_GOALS['Flat']))
    goals.append(('poster Flat import with both exports within 9x psdinfo --verify', (exports_ratio, 'poster'),
                  lambda v: v <= POSTER_GOALS['exports']))
    goals.append(('poster DenseMesh import within 8x psdinfo --verify', (rows['DenseMesh']['ratio'], 'poster'),
                  lambda v: v <= POSTER_GOALS['DenseMesh']))
    for kind in IMPORT_TYPES:
        goals.append(('poster %s import peak memory within its bound' % kind,
                      (rows[kind]['peak_mb'] / rows[kind]['bound_mb'], 'poster'), lambda v: v <= 1))


def machine_note():
    try:
        commit = subprocess.run(['git', '-C', ROOT, 'describe', '--always', '--dirty'], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL).stdout.decode().strip()
    except OSError:
        commit = '?'
    load = ', '.join('%.2f' % value for value in os.getloadavg())
    return '%s, commit %s, %d cores, load average %s' % (
        datetime.datetime.now().strftime('%Y-%m-%d %H:%M'), commit or '?', os.cpu_count(), load)


def print_goals(goals):
    print('\n## Goals\n')
    print('| goal | worst measured | met |')
    print('|-|-|-|')
    for label, measured, met in goals:
        if measured is None:
            print('| %s | not measured | - |' % label)
        else:
            value, where = measured
            print('| %s | %.3g (%s) | %s |' % (label, value, where, 'yes' if met(value) else 'NO'))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', default=os.path.join(ROOT, 'build', 'bench'))
    parser.add_argument('--windows-build', default=os.path.join(ROOT, 'build', 'bench-windows'))
    parser.add_argument('--documents', default=os.path.join(ROOT, 'build', 'bench', 'documents'))
    parser.add_argument('--size', type=int, default=2048)
    parser.add_argument('--layers', type=int, default=16)
    parser.add_argument('--repeats', type=int, default=3)
    parser.add_argument('--no-peers', action='store_true')
    parser.add_argument('--no-windows', action='store_true', help='skip the Windows build under Wine')
    parser.add_argument('--kernels-only', action='store_true')
    parser.add_argument('--import-only', action='store_true', help='only the whole-import table')
    parser.add_argument('--no-import', action='store_true', help='skip the whole-import table')
    parser.add_argument('--no-exports', action='store_true', help='skip the A4 document\'s exports')
    parser.add_argument('--poster', action='store_true',
                        help='also the poster row (an A0 page\'s pixels; about 2.5 GB of document, minutes per run)')
    parser.add_argument('--poster-only', action='store_true', help='only the poster row')
    args = parser.parse_args()
    print('# kavri psd import benchmarks\n')
    print('Started %s.\n' % machine_note())
    goals = []
    if args.poster_only:
        poster(args.build, args.documents, args.repeats, goals)
        print_goals(goals)
        print('\nEnded %s.' % machine_note())
        return
    if not args.import_only:
        kernels(args.build)
    if not args.kernels_only and not args.import_only:
        whole_file(args.build, args.windows_build, args.documents, args.size, args.layers, args.repeats,
                   not args.no_peers, not args.no_windows, goals)
    if not args.kernels_only and not args.no_import:
        whole_import(args.build, args.documents, args.size, args.layers, args.repeats, not args.no_peers, goals)
    if not args.kernels_only and not args.no_exports:
        exports(args.build, args.documents, args.repeats, goals)
    if args.poster and not args.kernels_only:
        poster(args.build, args.documents, args.repeats, goals)
    if goals:
        print_goals(goals)
    print('\nEnded %s.' % machine_note())


if __name__ == '__main__':
    main()
