#!/usr/bin/env python3
"""kavri-import end to end: the bundled samples with every import type and
every release (exit code, per-layer report, image files and their sizes, a
glTF file the validator accepts), then an import of every corpus file (exit
code by header, one report line per layer record, never a crash), whose
--report-json is valid JSON that agrees with the printed report, its last
line and the exit code.

usage: kavri_import_e2e_test.py EMULATOR PROGRAM SAMPLES CORPUS SCRATCH VALIDATOR
EMULATOR is empty natively, or the program that runs the Windows build.
VALIDATOR is validate_gltf.sh; without the validator the rest is checked and
the test exits 77, a skip.
Every file is copied into SCRATCH first: images are written beside it.
"""
import json
import os
import re
import shutil
import sys

from PIL import Image

import emulated_run
from gltf_validation import Validator

emulator, program, samples, corpus, scratch, validator_script = sys.argv[1:7]
validator = Validator(validator_script)
RELEASES = ['2015', '2020', '11.6']
TYPES = ['Sphere', 'Flat', 'DenseMesh']

# The bundled scene's records (samples/README.md): how the report shows the
# layer (its name, and its unicode name where that differs), the outcome, the
# colour image's size or None when skipped, and whether it has an alpha image.
SAMPLE_LAYERS = [
    ('"sky"', 'imported', (640, 360), False),
    ('"far hills"', 'imported', (640, 169), True),
    ('"</Layer group>"', 'skipped (group end marker)', None, False),
    ('"near trees"', 'imported', (640, 173), True),
    ('"woods" (woods · forêt)', 'skipped (group record)', None, False),
    ('"figure" (figure — randonnée)', 'skipped (has a layer mask (masked layers are not imported))', None, False),
    ('"rain"', 'imported', (640, 360), True),
]

failures = []


def fail(message):
    failures.append(message)
    print('FAIL: ' + message)


def run(arguments):
    code, out, err = emulated_run.run(emulator, [program, '--strict'] + arguments)
    # The strict host's account: no call refused, every image freed.
    for line in err.splitlines():
        if line.startswith('kavri-import: host:'):
            fail('%s: %s' % (' '.join(arguments), line))
    return code, out, err


def fresh_folder(name):
    folder = os.path.join(scratch, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def layer_lines(err):
    return [line for line in err.splitlines() if re.match(r'kavri-import: layer \d+ ', line)]


def check_sample(sample, release, kind):
    label = '%s --release %s --type %s' % (sample, release, kind)
    folder = fresh_folder('%s_%s_%s' % (os.path.splitext(sample)[0], release, kind))
    psd = os.path.join(folder, sample)
    shutil.copy(os.path.join(samples, sample), psd)
    glb = os.path.join(folder, 'scene.glb')
    code, _, err = run(['--release', release, '--type', kind, '--gltf', glb, psd])
    if code != 0:
        fail('%s exited %d\n%s' % (label, code, err))
        return None
    base = os.path.splitext(sample)[0]
    expected = {}
    for shown, outcome, size, alpha in SAMPLE_LAYERS:
        name = shown.split('"')[1]
        if size is not None:
            expected['%s_%s.tga' % (base, name)] = size
            if alpha:
                expected['%s_A_%s.tga' % (base, name)] = size
    written = sorted(set(os.listdir(folder)) - {sample, 'scene.glb'})
    if written != sorted(expected):
        fail('%s wrote %s, expected %s' % (label, written, sorted(expected)))
    for name in set(written) & set(expected):
        with Image.open(os.path.join(folder, name)) as image:
            if image.size != expected[name]:
                fail('%s: %s is %s, expected %s' % (label, name, image.size, expected[name]))
    lines = layer_lines(err)
    wanted = ['kavri-import: layer %d %s: %s' % (i, shown, outcome) for i, (shown, outcome, _, _) in enumerate(SAMPLE_LAYERS)]
    if len(lines) != len(wanted) or any(not line.startswith(w) for line, w in zip(lines, wanted)):
        fail('%s reported\n  %s\nexpected lines starting\n  %s' % (label, '\n  '.join(lines), '\n  '.join(wanted)))
    for summary in ['kavri-import: 4 imported, 3 skipped',
                    'kavri-import: images: %d files written to %s' % (len(expected), folder + os.sep),
                    'kavri-import: glTF: wrote ' + glb]:
        if summary not in err.splitlines():
            fail('%s: standard error lacks "%s"\n%s' % (label, summary, err))
    return glb


def check_samples():
    glbs = []
    for sample in ('landscape.psd', 'landscape_16bit.psd'):
        for release in RELEASES:
            for kind in TYPES:
                glb = check_sample(sample, release, kind)
                if glb is not None and os.path.exists(glb):
                    glbs.append(glb)
    for glb in glbs:
        problems = validator.problems(glb)
        if problems is not None:
            fail('%s does not validate:\n%s' % (glb, problems))
    print('samples: %d imports, %d glTF files %s' % (2 * len(RELEASES) * len(TYPES), len(glbs),
                                                     'not validated' if validator.missing else 'validated'))


def on_disk(file):
    """A file the report names by the bytes the plug-in passed, as the host
    wrote it: on Windows bytes that are not UTF-8 are Latin-1 characters."""
    data = file.encode('utf-8', 'surrogateescape')
    try:
        return data.decode('utf-8')
    except UnicodeDecodeError:
        return data.decode('latin-1') if emulator else file


def check_report_json(name, path, code, err):
    """The report JSON of a run against what the run printed and its exit code."""
    try:
        report = json.load(open(path, encoding='utf-8', errors='surrogateescape'))
    except (OSError, ValueError) as error:
        fail('%s: no readable report JSON: %s' % (name, error))
        return
    printed = {}
    for line in layer_lines(err):
        index, outcome = re.match(r'kavri-import: layer (\d+) .*: (imported|skipped|lost|incomplete) \(', line).groups()
        printed[int(index)] = outcome
    reported = {layer['index']: layer['outcome'] for layer in report['layers']}
    lines = err.splitlines()
    checks = [('exitCode', report['exitCode'], code), ('lastLine', report['lastLine'], lines[-1] if lines else ''),
              ('layer outcomes', reported, printed), ('schemaVersion', report['schemaVersion'], 1)]
    for field, got, wanted in checks:
        if got != wanted:
            fail('%s: the report JSON\'s %s is %r, the run\'s %r' % (name, field, got, wanted))
    for layer in report['layers']:
        whole = layer['outcome'] == 'imported'
        if whole != (layer['reason'] is None) or (whole and not layer['files']):
            fail('%s layer %d: %s with reason %r and files %r' % (name, layer['index'], layer['outcome'],
                                                                 layer['reason'], layer['files']))
        for file in layer['files']:
            if not os.path.exists(on_disk(file)):
                fail('%s layer %d: the report names %s, which is not there' % (name, layer['index'], file))


def check_corpus():
    manifest = {entry['file']: entry for entry in json.load(open(os.path.join(corpus, 'manifest.json')))['files']}
    folder = fresh_folder('corpus')
    report = os.path.join(folder, 'report.json')
    names = sorted(name for name in os.listdir(corpus) if name.lower().endswith(('.psd', '.psb')))
    for number, name in enumerate(names):
        entry = manifest.get(name, {})
        header = entry.get('header', {})
        truncated = any('file ends' in hazard for hazard in entry.get('hazards', []))
        readable = header.get('signature') == '8BPS' and header.get('version') == 1 and name.lower().endswith('.psd')
        imported = header.get('color_mode') in (1, 3, 4) and header.get('depth') in (8, 16, 32)
        # A document cut short loses the layers it cuts (4), or all of them.
        allowed = {1, 4} if truncated else {0} if readable and imported else {1}
        kind = TYPES[number % len(TYPES)]  # every builder meets the corpus
        copy = os.path.join(folder, name)
        shutil.copy(os.path.join(corpus, name), copy)
        code, out, err = run(['--type', kind, '--report-json', report, copy])
        os.remove(copy)
        if code not in allowed:
            fail('%s (--type %s) exited %d, expected %s\n%s%s' % (name, kind, code, sorted(allowed), out[-1000:],
                                                               err[-2000:]))
            continue
        check_report_json(name, report, code, err)
        for leftover in os.listdir(folder):
            os.remove(os.path.join(folder, leftover))
        if code not in (0, 4) or not readable:
            continue
        lines = layer_lines(err)
        records = entry.get('layer_count')
        expected = records if records else 1  # no records: the merged image as one layer
        if records is not None and not truncated and len(lines) != expected:
            fail('%s: %d layer lines for %d records\n%s' % (name, len(lines), expected, err))
        if not records and records is not None and not truncated and '(merged image)' not in ''.join(lines):
            fail('%s: no merged image line\n%s' % (name, err))
    print('corpus: %d files imported, their report JSON read back' % len(names))


check_samples()
check_corpus()
sys.exit(validator.exit_code(failures))
