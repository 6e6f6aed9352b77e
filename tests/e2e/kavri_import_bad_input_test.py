#!/usr/bin/python3
"""kavri-import given bad input and hostile conditions, one table: every row
asserts the exit code, the one line that says what happened (the last line,
which ends with the exit code, and for failures found before the import the
only line), and which files exist afterwards: none cut, no temporary file
left, and every file a failed write would have replaced as it was.

A full disk is met at four points (the images, the glTF, the scene JSON, the
report): by a preloaded write shim that answers ENOSPC once a budget of bytes
is spent (Linux build), by a limit on the file size with SIGXFSZ ignored (both
builds: it reaches Wine's writes too), and by a small tmpfs where the test may
mount one (in a user namespace; the row says why where it cannot).

The exit-code table of --help is the README's, row for row.

usage: kavri_import_bad_input_test.py EMULATOR PROGRAM SAMPLES CORPUS SCRATCH SHIM README
EMULATOR is empty natively, or the program that runs the Windows build; SHIM
is the write shim's library (empty where there is none).
"""
import json
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys

from PIL import Image

emulator, program, samples, corpus, scratch, shim, readme = sys.argv[1:8]
windows = bool(emulator)
root = os.geteuid() == 0
failures = []
skipped = []


def fail(message):
    failures.append(message)
    print('FAIL: ' + message)


# ---- Running ----

def run(folder, arguments, environment=None, preexec=None, wrapper=()):
    command = list(wrapper) + ([emulator] if emulator else []) + [program] + arguments
    done = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300,
                          env=environment, preexec_fn=preexec)
    return (done.returncode, done.stdout.decode('utf-8', 'replace').replace('\r', ''),
            done.stderr.decode('utf-8', 'replace').replace('\r', ''))


def file_size_limit(limit):
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


# Folders nobody running the program may write, and files nobody may read:
# permission bits, unless the test runs as root, whom they do not stop; then
# natively the program runs as nobody, and under Wine (whose server writes for
# it) a system folder stands in and an unreadable file cannot be made.
as_nobody = ()
if root and not windows and shutil.which('setpriv'):
    as_nobody = ('setpriv', '--reuid=65534', '--regid=65534', '--clear-groups')
locked_folder_why = None
if root and windows:
    locked_folder_why = None if os.path.isdir('/sys') else 'running as root under Wine without /sys'
elif root and not as_nobody:
    locked_folder_why = 'running as root without setpriv'


def locked_folder(folder, holding=None):
    """A folder the program cannot write (holding a copy of that file), as a
    name relative to folder."""
    if root and windows:
        return '/sys/'
    os.makedirs(os.path.join(folder, 'locked'), exist_ok=True)
    if holding:
        shutil.copy(os.path.join(folder, holding), os.path.join(folder, 'locked', holding))
    if not root:
        os.chmod(os.path.join(folder, 'locked'), 0o555)
    return 'locked/'


# ---- Files ----

def whole(path):
    """Why the file is not whole, or None."""
    name = path.lower()
    try:
        data = open(path, 'rb').read()
        if name.endswith('.glb'):
            magic, version, length = struct.unpack_from('<4sII', data)
            if magic != b'glTF' or version != 2 or length != len(data):
                return 'not a whole glTF binary (%d of %d bytes)' % (len(data), length)
            chunk_length, chunk_type = struct.unpack_from('<II', data, 12)
            json.loads(data[20:20 + chunk_length])
        elif name.endswith('.json'):
            json.loads(data.decode('utf-8', 'surrogateescape'))
        elif name.endswith(('.tga', '.png', '.bmp')):
            with Image.open(path) as image:
                image.load()
    except Exception as error:  # a cut file fails in many ways
        return '%s: %s' % (type(error).__name__, error)
    return None


def snapshot(folder):
    files = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            files[os.path.relpath(path, folder)] = open(path, 'rb').read() if os.path.isfile(path) else None
    return files


def check_files(label, folder, before, after, expect, originals=None):
    """expect: {relative path: 'whole' | 'absent' | 'old' | 'old or whole'}, where
    old is what the file held before the run (originals, else before; None for
    no file): 'old or whole' is a file a failed write leaves as it was. Files
    not named must be those there before, unchanged."""
    originals = before if originals is None else originals
    for path in after:
        if '.kavri-' in os.path.basename(path):
            fail('%s: a temporary file is left: %s' % (label, path))
    for path, content in before.items():
        if path not in expect and after.get(path) != content:
            fail('%s: %s changed or went, and should be as it was' % (label, path))
    for path, wanted in expect.items():
        old = originals.get(path)
        if wanted == 'absent' and path in after:
            fail('%s: %s was written' % (label, path))
        elif wanted == 'old' and after.get(path) != old:
            fail('%s: %s changed or went, and should be as it was' % (label, path))
        elif wanted == 'whole' or (wanted == 'old or whole' and after.get(path) != old):
            why = whole(os.path.join(folder, path)) if path in after else 'not there'
            if why:
                fail('%s: %s is cut: %s' % (label, path, why))
    for path in set(after) - set(before) - set(expect):
        # New files the row did not name: images of a whole import, checked whole.
        why = whole(os.path.join(folder, path))
        if why:
            fail('%s: %s is cut: %s' % (label, path, why))


# ---- The rows ----

LANDSCAPE_IMAGES = ['doc_sky.tga', 'doc_far hills.tga', 'doc_A_far hills.tga', 'doc_near trees.tga',
                    'doc_A_near trees.tga', 'doc_rain.tga', 'doc_A_rain.tga']


def prepare(name):
    folder = os.path.join(scratch, re.sub(r'[^A-Za-z0-9]+', '_', name))
    if os.path.exists(folder):
        for top, dirs, _ in os.walk(folder):
            for d in dirs:
                os.chmod(os.path.join(top, d), 0o755)
        shutil.rmtree(folder)
    os.makedirs(os.path.join(folder, 'out'))
    shutil.copy(os.path.join(samples, 'landscape.psd'), os.path.join(folder, 'doc.psd'))
    return folder


def write(folder, name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as out:
        out.write(data)


def landscape_bytes():
    return open(os.path.join(samples, 'landscape.psd'), 'rb').read()


def corpus_bytes(name):
    return open(os.path.join(corpus, name), 'rb').read()


class Row:
    def __init__(self, name, arguments, code, last, lines=(), files=None, setup=None, before_import=True,
                 needs=None, originals=None, **run_options):
        self.name, self.arguments, self.code, self.last = name, arguments, code, last
        self.lines, self.files, self.setup, self.originals = lines, files or {}, setup, originals
        self.before_import = before_import  # refused before the plug-in is asked: one line, nothing on stdout
        self.needs = needs  # why the row cannot run here, or None
        self.run_options = run_options


def check(row):
    label = row.name
    failed_before = len(failures)
    if row.needs:
        skipped.append('%s: %s' % (label, row.needs))
        print('skip: %s (%s)' % (label, row.needs))
        return
    folder = prepare(row.name)
    arguments = row.arguments
    if row.setup:
        arguments = row.setup(folder) or arguments
    before = snapshot(folder)
    code, out, err = run(folder, arguments, **row.run_options)
    after = snapshot(folder)
    lines = err.splitlines()
    last = lines[-1] if lines else ''
    if code != row.code:
        fail('%s: exit %d, expected %d\n%s' % (label, code, row.code, err))
        return
    if code < 0:  # stopped by a signal: only the files tell
        check_files(label, folder, before, after, row.files, row.originals)
        if len(failures) == failed_before:
            print('ok: %s: stopped by signal %d' % (label, -code))
        return
    if not last.endswith('(exit %d)' % row.code) or not re.search(row.last, last):
        fail('%s: last line %r does not match %r' % (label, last, row.last))
    for wanted in row.lines:
        if not any(re.search(wanted, line) for line in lines):
            fail('%s: no line matches %r\n%s' % (label, wanted, err))
    if row.before_import and (len(lines) != 1 or out):
        fail('%s: expected its one line and nothing from the plug-in, got\n%s%s' % (label, out, err))
    # One line for each failure, not one per call: the host's refusals are told
    # by the layers' lines.
    for line in lines:
        if line.startswith('kavri-import: host:'):
            fail('%s: %s' % (label, line))
    files = dict(row.files)
    if row.before_import:
        files.update({path: 'absent' for path in ['out/' + image for image in LANDSCAPE_IMAGES]})
    check_files(label, folder, before, after, files, row.originals)
    if len(failures) == failed_before:
        print('ok: %s: exit %d: %s' % (label, code, last))


def doc(arguments):
    return arguments + ['doc.psd']


def files_setup(files):
    def setup(folder):
        for name, data in files.items():
            if data is None:
                os.makedirs(os.path.join(folder, name))
            else:
                write(folder, name, data)
    return setup


def unreadable_setup(folder):
    write(folder, 'locked.psd', landscape_bytes())
    os.chmod(os.path.join(folder, 'locked.psd'), 0o000 if not root else 0o600)


def locked_save_dir(folder):
    return ['--save-dir', locked_folder(folder), 'doc.psd']


def locked_document_folder(folder):
    return [locked_folder(folder, holding='doc.psd') + 'doc.psd']


def locked_scene_json(folder):
    os.chmod(os.path.join(folder, 'out'), 0o777)  # the images' folder, also for nobody
    return ['--save-dir', 'out', '--scene-json', locked_folder(folder) + 'scene.json', 'doc.psd']


psb = corpus_bytes('psdtools__16bit5x5.psb')
landscape = landscape_bytes()
unreadable_why = ('running as root under Wine' if root and windows else
                  'running as root without setpriv' if root and not as_nobody else None)
nobody = {'wrapper': as_nobody} if as_nobody else {}

ROWS = [
    # The command line: every option and value error, in the user's words.
    Row('unknown option', doc(['--bogus']), 2, r'^kavri-import: unknown option --bogus; kavri-import --help lists'),
    Row('unknown import type', doc(['--type', 'Sphere3']), 2,
        r'--type: "Sphere3" is not an import type; use Sphere, Flat or DenseMesh'),
    Row('viewport without area', doc(['--viewport', '0x0']), 2, r'--viewport: "0x0" is not a size'),
    Row('subdivisions not a number', doc(['--subdivisions', 'abc']), 2, r'--subdivisions: "abc" is not a number'),
    Row('subdivisions not whole', doc(['--subdivisions', '2.5']), 2, r'"2\.5" is not a whole number'),
    Row('subdivisions negative', doc(['--subdivisions', '-5']), 2, r'--subdivisions: "-5" is below 1'),
    Row('subdivisions zero', doc(['--subdivisions=0']), 2, r'--subdivisions: "0" is below 1'),
    Row('negative distance', doc(['--min-distance', '-3']), 2, r'--min-distance: "-3" is not above 0'),
    Row('distance not a number', doc(['--max-distance', 'nan']), 2, r'--max-distance: "nan" is not a number'),
    Row('minimum above maximum', doc(['--min-distance', '12']), 2,
        r'--min-distance 12 is above --max-distance 10 \(the default\)'),
    Row('option without its value', ['doc.psd', '--type'], 2, r'^kavri-import: --type needs a value'),
    Row('no file', [], 2, r'^kavri-import: no PSD file named'),
    Row('two files', ['doc.psd', 'other.psd'], 2, r'one PSD file at a time: other\.psd is one too many'),
    Row('empty save folder', doc(['--save-dir', '']), 2, r'--save-dir: no folder named'),
    # The document: one line, before the plug-in is asked.
    Row('missing file', ['missing.psd'], 2, r'^kavri-import: missing\.psd: no such file'),
    Row('a folder', ['folder.psd'], 2, r'folder\.psd: is a folder', setup=files_setup({'folder.psd': None})),
    Row('unreadable file', ['locked.psd'], 2, r'locked\.psd: cannot be read: ', setup=unreadable_setup,
        needs=unreadable_why, **nobody),
    Row('empty file', ['empty.psd'], 1, r'empty\.psd: declined: the file is empty',
        setup=files_setup({'empty.psd': b''})),
    Row('not a PSD document', ['text.psd'], 1, r'declined: not a PSD document',
        setup=files_setup({'text.psd': b'not a PSD document at all\n'})),
    Row('header cut short', ['cut.psd'], 1, r'declined: the file ends inside its header \(20 of 26 bytes\)',
        setup=files_setup({'cut.psd': landscape[:20]})),
    Row('large document', ['big.psb'], 1, r'big\.psb: declined: a large-document \(version 2\) file',
        setup=files_setup({'big.psb': psb})),
    Row('large document named .psd', ['big.psd'], 1, r'declined: a large-document \(version 2\) file',
        setup=files_setup({'big.psd': psb})),
    Row('upper-case name', ['x.PSD'], 1, r'x\.PSD: declined: .*lower-case "\.psd"; copy or rename it to x\.psd',
        setup=files_setup({'x.PSD': landscape})),
    Row('mixed-case name', ['x.Psd'], 1, r'copy or rename it to x\.psd', setup=files_setup({'x.Psd': landscape})),
    # Folders, found before the import: nothing written.
    Row('save folder missing', doc(['--save-dir', 'nowhere']), 2, r'--save-dir nowhere[/\\]: no such folder'),
    Row('save folder is a file', doc(['--save-dir', 'afile']), 2, r'--save-dir afile[/\\]: is not a folder',
        setup=files_setup({'afile': b'x'})),
    Row('save folder cannot be written', [], 2, r'--save-dir .*: the folder cannot be written \(',
        setup=locked_save_dir, needs=locked_folder_why, **nobody),
    Row('document folder cannot be written', [], 2, r'the images go beside the document, to .*cannot be written',
        setup=locked_document_folder, needs=locked_folder_why or ('running as root under Wine' if root and windows
                                                                    else None), **nobody),
    Row('glTF folder missing', doc(['--gltf', 'nowhere/x.glb']), 2, r'--gltf nowhere/x\.glb: there is no folder'),
    Row('scene JSON folder cannot be written', [], 2, r'--scene-json .*cannot be written \(',
        setup=locked_scene_json, needs=locked_folder_why, **nobody),
    Row('report folder missing', doc(['--report-json', 'nowhere/r.json']), 2, r'--report-json nowhere/r\.json: there'),
    Row('glTF names a folder', doc(['--gltf', 'out']), 2, r'--gltf out: is a folder'),
    Row('glTF names the document', doc(['--gltf', 'doc.psd']), 2, r'names the PSD document itself'),
    Row('two exports, one file', doc(['--gltf', 'out/a', '--scene-json', 'out/a']), 2, r'name the same file'),
    Row('module missing', doc(['--module', 'nowhere/module']), 2, r'doc\.psd: .*nowhere/module'),
    # What the plug-in answers.
    Row('cancelled', doc(['--cancel', '--save-dir', 'out', '--gltf', 'out/x.glb', '--report-json', 'out/r.json']), 3,
        r'doc\.psd: cancelled in the options panel', before_import=False,
        files={'out/x.glb': 'absent', 'out/r.json': 'whole'}),
    Row('Lab document', ['lab.psd', '--save-dir', 'out', '--gltf', 'out/lab.glb'], 1,
        r'lab\.psd: declined: its colour mode, Lab, is not imported', before_import=False,
        files={'out/lab.glb': 'absent'}, setup=files_setup({'lab.psd': corpus_bytes('psdtools__4x4_8bit_lab.psd')})),
    Row('cut at half its length', ['half.psd', '--save-dir', 'out', '--gltf', 'out/h.glb'], 4,
        r'half\.psd: incomplete: 1 layer lost to damage', before_import=False,
        lines=[r'layer 6 "rain": lost \(no mesh built: a channel could not be decoded\)$',
               r'^kavri-import: 3 imported, 3 skipped, 1 lost$'],
        files={'out/h.glb': 'whole'}, setup=files_setup({'half.psd': landscape[:len(landscape) // 2]})),
    Row('save folder without its separator', doc(['--save-dir', 'out']), 0, r'doc\.psd: imported whole',
        before_import=False, files={'out/' + image: 'whole' for image in LANDSCAPE_IMAGES}),
    Row('subdivisions the plug-in reduces', ['one.psd', '--subdivisions', '5000', '--save-dir', 'out'], 0,
        r'one\.psd: imported whole', before_import=False,
        lines=[r'^kavri-import: notice: subdivisions 5000 reduced to 1000'],
        setup=files_setup({'one.psd': corpus_bytes('psdtools__1layer.psd')})),
]


# ---- A full disk ----

EXPORTS = ['--save-dir', 'out', '--gltf', 'out/l.glb', '--scene-json', 'out/l.json', '--report-json', 'out/r.json']
OLD = {'out/l.glb': b'old glTF', 'out/l.json': b'{"old": "scene"}', 'out/r.json': b'{"old": "report"}',
       'out/doc_rain.tga': b'old image'}


def reference_sizes():
    """The sizes a whole run writes: every image, the glTF, the scene JSON, the report."""
    folder = prepare('reference')
    code, _, err = run(folder, doc(EXPORTS))
    if code != 0:
        fail('the whole run exited %d\n%s' % (code, err))
        return None
    out = os.path.join(folder, 'out')
    sizes = {name: os.path.getsize(os.path.join(out, name)) for name in os.listdir(out)}
    return {'images': [sizes[image] for image in LANDSCAPE_IMAGES], 'glb': sizes['l.glb'],
            'json': sizes['l.json'], 'report': sizes['r.json']}


def full_disk_row(name, point, reason, report_fits=False, **options):
    """A run that meets a full disk while it writes point: 'images', 'glb', 'json'
    or 'report'; the report after it fits (True), does not (False), or may
    (None: a disk that frees the room of the files it removes)."""
    failed = {'images': ['images', 'glb', 'json', 'report'], 'glb': ['glb', 'json', 'report'],
              'json': ['json', 'report'], 'report': ['report']}[point]
    if report_fits is not False:
        failed = [part for part in failed if part != 'report']
    files = {'out/' + image: 'old or whole' if point == 'images' else 'whole' for image in LANDSCAPE_IMAGES}
    for part, path in (('glb', 'out/l.glb'), ('json', 'out/l.json'), ('report', 'out/r.json')):
        files[path] = 'old' if part in failed else 'whole'
    if report_fits is None:
        files['out/r.json'] = 'old or whole'
    lines = []
    if point == 'images':
        lines.append(r'^kavri-import: %s' % (r'no space left on the device: \d of 7 images written; free space'
                                             if reason == 'no space' else r'images: \d of 7 could not be written'))
        lines.append(r'^kavri-import: glTF: not written: the images of \d layers? were not saved.*; out/l\.glb is '
                     r'left as it was$')
    for part, what, path in (('glb', 'glTF', 'out/l.glb'), ('json', 'scene JSON', 'out/l.json'),
                             ('report', 'report JSON', 'out/r.json')):
        if part in failed and not (part == 'glb' and point == 'images'):
            because = 'no space left on the device' if reason == 'no space' else '.+'
            lines.append(r'^kavri-import: %s: not written: %s; %s is left as it was$' % (what, because, path))
    last = r'doc\.psd: incomplete: ' + (r'\d layers? without' if point == 'images' else '')
    return Row(name, doc(EXPORTS), 4, last, lines=lines, files=files, setup=files_setup(OLD), before_import=False,
               **options)


def full_disk_rows(sizes):
    rows = []
    images = sum(sizes['images'])
    budgets = {'images': images // 2, 'glb': images + sizes['glb'] // 2,
               'json': images + sizes['glb'] + sizes['json'] // 2,
               'report': images + sizes['glb'] + sizes['json'] + sizes['report'] // 2}
    shim_why = 'the Windows build (the shim preloads into Linux programs)' if windows else None
    if not windows and not (shim and os.path.exists(shim)):
        fail('the write shim was not built: %r' % shim)
        return rows
    def shim_environment(budget, **more):
        return dict(os.environ, LD_PRELOAD=shim or '', KAVRI_DISK_BYTES=str(budget),
                    ASAN_OPTIONS=os.environ.get('ASAN_OPTIONS', '') + ':verify_asan_link_order=0', **more)

    for point, budget in budgets.items():
        rows.append(full_disk_row('disk full while writing the %s (write shim)' % point, point, 'no space',
                                  needs=shim_why, environment=shim_environment(budget)))
    # Interrupted halfway through the glTF: its temporary file goes, the old file stays.
    interrupted = full_disk_row('interrupted while writing the glb (write shim)', 'glb', 'no space', needs=shim_why,
                                environment=shim_environment(budgets['glb'], KAVRI_DISK_INTERRUPT='1'))
    interrupted.code = -signal.SIGTERM
    rows.append(interrupted)
    # A limit on each file's size: images, then the glTF, then the scene JSON
    # grow past it (where they are larger in that order); the report fits.
    largest = max(sizes['images'])
    limits = [('images', largest - 1, None),
              ('glb', (largest + sizes['glb']) // 2,
               None if largest < sizes['glb'] else 'the images are larger than the glTF'),
              ('json', (sizes['glb'] + sizes['json']) // 2,
               None if sizes['glb'] < sizes['json'] else 'the glTF is larger than the scene JSON')]
    for point, limit, why in limits:
        if limit <= sizes['report']:
            why = why or 'the report does not fit under the limit'
        rows.append(full_disk_row('file size limit met while writing the %s' % point, point, 'limit', needs=why,
                                  report_fits=True, preexec=file_size_limit(limit)))
    return rows


def tmpfs_row(sizes):
    """The images and exports written to a tmpfs too small for them, mounted in a
    user namespace; checked through a copy taken before the namespace ends."""
    name = 'disk full on a small tmpfs'
    why = None
    if windows:
        why = "the Windows build (Wine's server writes outside the test's namespace)"
    elif not shutil.which('unshare'):
        why = 'no unshare'
    elif subprocess.run(['unshare', '-rm', 'sh', '-c', 'mount -t tmpfs -o size=64k tmpfs /mnt'],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        why = 'no tmpfs can be mounted here (user namespaces or mounts are not allowed)'
    if why:
        return Row(name, [], 4, '', needs=why)
    # Room for some of the images, not all, and none for the exports.
    room_kb = max(16, sum(sizes['images']) // 2 // 1024)
    script = ('mount -t tmpfs -o size=%dk tmpfs out && cp -a seed/. out/ && "$@"; code=$?; cp -a out/. taken/; '
              'exit $code' % room_kb)

    def setup(folder):
        files_setup({'seed/' + path[4:]: data for path, data in OLD.items()})(folder)
        os.makedirs(os.path.join(folder, 'taken'))

    row = full_disk_row(name, 'images', 'no space', report_fits=None,
                        wrapper=('unshare', '-rm', 'sh', '-c', script, 'sh'))
    row.setup = setup
    # What the tmpfs held, taken out: the old files as they were, the rest whole.
    row.files = {path.replace('out/', 'taken/', 1): wanted for path, wanted in row.files.items()}
    row.originals = {path.replace('out/', 'taken/', 1): data for path, data in OLD.items()}
    return row


def exit_codes_agree():
    """--help's exit codes are the README's table, row for row."""
    code, out, err = run(scratch, ['--help'])
    if code != 0:
        fail('--help exited %d\n%s' % (code, err))
        return
    helped = re.findall(r'^  (\d)  (.+)$', out.split('Exit status:', 1)[-1], re.M)
    # kavri-import's table is the first of the section (psdinfo's follows).
    text = open(readme, encoding='utf-8').read().split('\n## Using it\n', 1)[1].split('\n## ', 1)[0]
    text = text.split('\n| code | meaning |\n', 1)[-1].split('\n\n', 1)[0]
    table = re.findall(r'^\| (\d) \| (.+) \|$', text, re.M)
    if not helped or [(c, m.strip()) for c, m in helped] != table:
        fail('the exit codes of --help and the README differ:\n%s\n%s' % (helped, table))
    else:
        print('ok: --help and the README give the same %d exit codes' % len(table))


def main():
    os.makedirs(scratch, exist_ok=True)
    exit_codes_agree()
    for row in ROWS:
        check(row)
    sizes = reference_sizes()
    if sizes:
        for row in full_disk_rows(sizes) + [tmpfs_row(sizes)]:
            check(row)
    print('%d failures; not run here: %s' % (len(failures), '; '.join(skipped) or 'none'))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
