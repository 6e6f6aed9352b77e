#!/usr/bin/python3
"""Every layer record of every corpus document, and of the documents psd-tools
writes with channel lists no corpus file shows, imported with kavri-import:
each is imported, holding exactly the pixels psd-tools decodes from the
document (composed as the README's "What is imported" says), or skipped or
lost for a reason that section names, with the outcome its table gives; the
exit code follows (4 where a layer is lost, 1 where the document's mode is
not imported). A few documents' outcomes are asserted as well:
CMYK layers with transparency, grey layers of one channel and layers with an
extra channel are imported; masked layers are not, CMYK ones included. The
import exits 4 exactly where a layer is lost to damage: the corpus's cut
documents, and copies of corpus documents with one channel's data damaged
inside its stream (PackBits that break off, a zlib stream that fails part-way,
in a colour and in a transparency channel), where that layer alone changes
outcome.

Usage: corpus_outcomes_test.py KAVRI_IMPORT CORPUS_DIR README SCRATCH [EXTRA.psd ...]
"""
import json
import os
import shutil
import subprocess
import sys

kavri_import, corpus, readme_path, scratch = sys.argv[1:5]
extra_documents = [p for p in sys.argv[5:] if os.path.exists(p)]
try:
    import numpy as np
    from PIL import Image
    from psd_tools.psd.layer_and_mask import ChannelData
    sys.path.insert(0, os.path.join(corpus, 'tools'))
    import make_manifest  # its walk gives each channel's place in the file
except ImportError as missing:
    print('psd-tools, numpy or Pillow is missing (%s)' % missing)
    sys.exit(1 if os.environ.get('KAVRI_REQUIRE_TEST_TOOLS') else 77)
if len(extra_documents) != len(sys.argv[5:]) and os.environ.get('KAVRI_REQUIRE_TEST_TOOLS'):
    print('the documents psd-tools writes at test time are missing')
    sys.exit(1)

failures = []


def fail(message):
    failures.append(message)
    print('FAIL: ' + message)


# The reasons the README gives with their outcomes, each a row of its table in
# "What is imported".
readme = open(readme_path, encoding='utf-8').read()
section = readme.split('\n## What is imported\n', 1)[1].split('\n## ', 1)[0]
reasons = {row.split('|')[1].strip(): row.split('|')[2].strip()
           for row in section.splitlines() if row.startswith('| ') and '---' not in row}


def to8(samples, depth, colour):
    """8-bit samples as the README says: 16 bits scaled and rounded, 32 bits
    clamped, colour encoded for display."""
    if depth == 8:
        return samples.astype(np.int64)
    if depth == 16:
        return (samples.astype(np.int64) * 255 + 32767) // 65535
    v = np.nan_to_num(samples.astype(np.float64), nan=0.0)
    v = np.clip(v, 0.0, 1.0)
    if colour:
        v = np.where(v <= 0.0031308, 12.92 * v, 1.055 * np.power(v, 1.0 / 2.4) - 0.055)
    return np.floor(v * 255.0 + 0.5).astype(np.int64)


def decoded_planes(data, layer, depth):
    """Each channel of the layer as psd-tools decodes its stored bytes; a
    channel that stores nothing after its code reads as zeros."""
    dtype = {8: '>u1', 16: '>u2', 32: '>f4'}[depth]
    planes = {}
    for c in layer['channels']:
        w, h = c['width'], c['height']
        if c['stored_length'] <= 2:
            planes.setdefault(c['id'], np.zeros((h, w), dtype=np.float64 if depth == 32 else np.int64))
            continue
        stored = data[c['data_offset'] + 2:c['data_offset'] + c['stored_length']]
        be = ChannelData(c['compression'], stored).get_data(w, h, depth, 1)
        planes.setdefault(c['id'], np.frombuffer(be, dtype=dtype).reshape(h, w))
    return planes


def expected_images(document, layer, planes):
    """The colour image (RGBA) and the alpha image (grey, or None)."""
    depth, mode = document['header']['depth'], document['header']['color_mode']
    h, w = layer['height'], layer['width']
    zeros = np.zeros((h, w), dtype=np.int64)

    def colour(cid):
        return to8(planes[cid], depth, True) if cid in planes else zeros

    if mode == 1:
        rgb = [colour(0)] * 3
    elif mode == 4:
        black = colour(3)
        rgb = [(colour(c) * black + 127) // 255 for c in range(3)]
    else:
        rgb = [colour(c) for c in range(3)]
    if -1 not in planes:
        return np.dstack(rgb + [np.full((h, w), 255)]).astype(np.uint8), None
    a = to8(planes[-1], depth, False)
    premultiplied = [np.floor(v * (a / 255.0)).astype(np.int64) for v in rgb]
    return np.dstack(premultiplied + [a]).astype(np.uint8), (255 - a).astype(np.uint8)


def report_lines(stderr):
    """{index: (outcome, detail)} from the report's layer lines."""
    lines = {}
    for line in stderr.splitlines():
        if not line.startswith('kavri-import: layer '):
            continue
        index = int(line[len('kavri-import: layer '):].split(' ', 1)[0])
        for outcome in ('imported', 'skipped', 'lost', 'incomplete'):
            at = line.rfind(': %s (' % outcome)
            if at >= 0:
                lines[index] = (outcome, line[at + len(': %s (' % outcome):-1])
                break
    return lines


# The reasons that mean a layer was lost to damage in the file: kavri-import exits 4.
DAMAGE = ('no mesh built: a channel could not be decoded', 'no channel data (the file is cut short or damaged before it)')
characterised = {}


def run_import(path, out):
    """(exit code, standard error, {index: (outcome, detail)}) of a Flat import into out."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    run = subprocess.run([kavri_import, '--strict', '--quiet', '--type', 'Flat', '--save-dir', out + '/',
                          '--color-format', 'TGA32(.tga)', '--alpha-format', 'PNG8(.png)', '--scene-json',
                          os.path.join(out, 'scene.json'), path], capture_output=True)
    stderr = run.stderr.decode('utf-8')  # every line kavri-import writes is UTF-8
    return run.returncode, stderr, report_lines(stderr)


def check_document(path, name):
    out = os.path.join(scratch, name)
    scene_path = os.path.join(out, 'scene.json')
    code, stderr, outcomes = run_import(path, out)
    words = {outcome for outcome, _ in outcomes.values()}
    expected = (4 if words & {'lost', 'incomplete'} else
                1 if 'imported' not in words and any(d.startswith(('colour mode', 'bit depth'))
                                                     for _, d in outcomes.values()) else 0)
    if code != expected:
        fail('%s: kavri-import exited %d, its report calls for %d\n%s' % (name, code, expected, stderr))
        return {}
    document = make_manifest.characterise(path)
    characterised[name] = document
    layers = document.get('layers') or []
    if not layers:
        return outcomes  # the merged image: its own tests check it
    if sorted(outcomes) != list(range(len(layers))):
        fail('%s: the report has lines for %s, the document %d records' % (name, sorted(outcomes), len(layers)))
        return outcomes
    # A declined import exports nothing, and imports no layer.
    saves = [] if expected == 1 else json.load(open(scene_path, encoding='utf-8', errors='surrogateescape'))['images']['saved']
    data = open(path, 'rb').read()
    next_save = 0
    for index, layer in enumerate(layers):
        outcome, detail = outcomes[index]
        if outcome != 'imported':
            if reasons.get(detail) != outcome:
                fail('%s layer %d: %s for a reason the README does not give so: %s' % (name, index, outcome, detail))
            continue
        planes = decoded_planes(data, layer, document['header']['depth'])
        rgba, alpha = expected_images(document, layer, planes)
        for expected, mode in ((rgba, 'RGBA'), (alpha, 'L')):
            if expected is None:
                continue
            if next_save >= len(saves):
                fail('%s layer %d: fewer images written than layers imported' % (name, index))
                return outcomes
            file = saves[next_save]['file']
            next_save += 1
            if not os.path.exists(file):
                fail('%s layer %d: the scene names %r, which does not exist' % (name, index, file))
                continue
            written = np.asarray(Image.open(file).convert(mode))
            if written.shape[:2] != expected.shape[:2] or not np.array_equal(written, expected):
                diff = np.abs(written.astype(int) - expected.astype(int)).max() if written.shape == expected.shape else '-'
                fail('%s layer %d: its %s image is not the decoded layer (largest difference %s)'
                     % (name, index, mode, diff))
    if next_save != len(saves):
        fail('%s: %d images written, %d expected' % (name, len(saves), next_save))
    return outcomes


documents = sorted(f for f in os.listdir(corpus) if f.endswith('.psd'))
results = {}
for f in documents:
    results[f] = check_document(os.path.join(corpus, f), f)
for path in extra_documents:
    results[os.path.basename(path)] = check_document(path, os.path.basename(path))


def expect(document, index, outcome, detail=None):
    got = results.get(document, {}).get(index)
    if got is None or got[0] != outcome or (detail is not None and got[1] != detail):
        fail('%s layer %d: expected %s%s, got %s' % (document, index, outcome,
                                                      '' if detail is None else ' (%s)' % detail, got))


# Four inks and transparency, no mask: imported, at 8 and 16 bits.
for document in ('edt__CMYK__CMYK_8.psd', 'edt__CMYK__CMYK_16.psd'):
    for index in (59, 60, 61, 62, 65):
        expect(document, index, 'imported')
# A grey layer of one channel, opaque.
expect('psdtools__stroke-color-descriptors-gray.psd', 0, 'imported')
expect('imagemagick__gray8_zip.psd', 1, 'imported')
# Masks: skipped, and said so, also on a CMYK layer of four inks and
# transparency; the layer without one and the one whose vector mask is off
# (stored without its channel) are imported.
MASKED = 'has a layer mask (masked layers are not imported)'
for index in (1, 2, 3, 4, 6):
    expect('edt__Masks__Masks_8bit.psd', index, 'skipped', MASKED)
expect('psdtools__4x4_8bit_cmyk.psd', 1, 'skipped', MASKED)
# Cut short: the layer the file ends inside, and one whose records end before its data.
expect('derived__2layers_cut5000.psd', 0, 'imported')
expect('derived__2layers_cut5000.psd', 1, 'lost', DAMAGE[0])
expect('derived__2layers_cut200.psd', 0, 'lost', DAMAGE[1])
for index in (0, 5):
    expect('edt__Masks__Masks_8bit.psd', index, 'imported')
# An extra channel beside colour and transparency, and a colour channel with no data.
if extra_documents:
    name = os.path.basename(extra_documents[0])
    expect(name, 0, 'imported')
    expect(name, 1, 'imported')



def damaged_copies():
    """(what, bytes, document, layer index) for copies of corpus documents with
    one channel of an imported layer damaged inside its stream, its record
    unchanged: PackBits whose last row count is 0, so that the stream breaks
    off before the plane is full; a zlib stream with a byte in its middle
    changed. One each for a colour channel (0) and transparency (-1)."""
    wanted = [('PackBits', 0), ('PackBits', -1), ('zlib', 0), ('zlib', -1)]
    for name in documents:
        layers = (characterised.get(name) or {}).get('layers') or []
        if any(detail in DAMAGE for _, detail in results[name].values()):
            continue  # damaged already
        data = None
        for index, layer in enumerate(layers):
            if results[name].get(index, ('',))[0] != 'imported':
                continue
            for c in layer['channels']:
                kind = {1: 'PackBits', 2: 'zlib', 3: 'zlib'}.get(c['compression'])
                if (kind, c['id']) not in wanted or c['width'] * c['height'] == 0 or c['stored_length'] <= 64:
                    continue
                data = data or open(os.path.join(corpus, name), 'rb').read()
                damaged = bytearray(data)
                if kind == 'PackBits':
                    last_count = c['data_offset'] + 2 + 2 * (c['height'] - 1)
                    if damaged[last_count:last_count + 2] == b'\0\0':
                        continue
                    damaged[last_count:last_count + 2] = b'\0\0'
                else:
                    damaged[c['data_offset'] + 2 + (c['stored_length'] - 2) // 2] ^= 0x55
                wanted.remove((kind, c['id']))
                yield ('%s layer %d channel %d, %s damaged' % (name, index, c['id'], kind), bytes(damaged), name, index)
                break
    for kind, channel in wanted:
        fail('no corpus layer has a %s channel %d to damage' % (kind, channel))


for what, damaged, name, index in damaged_copies():
    copy = os.path.join(scratch, 'damaged', name)
    os.makedirs(os.path.dirname(copy), exist_ok=True)
    with open(copy, 'wb') as f:
        f.write(damaged)
    code, stderr, outcomes = run_import(copy, os.path.join(scratch, 'damaged', name + '.out'))
    expected = dict(results[name])
    expected[index] = ('lost', DAMAGE[0])
    if code != 4 or outcomes != expected:
        fail('%s: exit %d, outcomes differ from the document\'s with layer %d lost: %s' % (
            what, code, index, {i: o for i, o in outcomes.items() if o != expected.get(i)}))

checked = sum(len(r) for r in results.values())
print('%d documents, %d layer records checked, %d failures' % (len(results), checked, len(failures)))
sys.exit(1 if failures else 0)
