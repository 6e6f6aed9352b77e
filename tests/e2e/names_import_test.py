#!/usr/bin/python3
"""kavri-import on a document whose layer names collide (see names_document.py),
on a strict host: every layer gets a colour and an alpha file of its own, and
each shows that layer's pixels as psd-tools decodes them. Given a second
program (the other platform's build), both must write the same bytes: every
image, the scene JSON and the report.

usage: names_import_test.py EMULATOR PROGRAM SCRATCH [OTHER_PROGRAM]
EMULATOR is empty natively, or the program that runs the Windows build.
"""

import json
import os
import shutil
import sys

import numpy as np
from PIL import Image
from psd_tools import PSDImage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import emulated_run  # noqa: E402
import names_document  # noqa: E402

emulator, program, scratch = sys.argv[1:4]
other = sys.argv[4] if len(sys.argv) > 4 else None
failures = []


def fail(message):
    failures.append(message)
    print('FAIL: ' + message)


def import_names(emulator_of_runner, runner, name):
    """Imports names.psd in a fresh folder by its relative name, so that every
    output names the same files on both platforms."""
    folder = os.path.join(scratch, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    names_document.main(os.path.join(folder, 'names.psd'))
    # --quiet: the progress lines carry times, which no two runs share.
    code, _, report = emulated_run.run(emulator_of_runner, [runner, '--strict', '--quiet', '--type', 'Flat',
                                                         '--scene-json', 'names.json', 'names.psd'], cwd=folder)
    if 'kavri-import: host:' in report:
        fail('%s: the host refused calls or kept images' % name)
    if code != 0:
        fail('%s exited %d\n%s' % (name, code, report))
    return folder, report


def check_images(folder):
    scene = json.load(open(os.path.join(folder, 'names.json'), encoding='utf-8'))
    loaded = {image['id']: image['file'] for image in scene['images']['loaded']}
    textures = {texture['id']: texture for texture in scene['textures']}
    surfaces = {surface['name']: surface for surface in scene['surfaces']}
    document = PSDImage.open(os.path.join(folder, 'names.psd'))
    layers = list(document)
    if len(scene['layers']) != len(layers):
        fail('%d mesh layers for %d records' % (len(scene['layers']), len(layers)))
        return
    files = set()
    for mesh, layer in zip(scene['layers'], layers):
        pixels = layer.numpy(real_mask=False)  # straight RGBA, 0..1
        rgba = np.rint(pixels * 255).astype(np.uint16)
        alpha = rgba[..., 3]
        colour = (rgba[..., :3] * (alpha[..., None] / 255.0)).astype(np.uint8)  # premultiplied, truncated
        surface = surfaces[mesh['polygons'][0]['tags'][0]['text']]
        for channel, wanted in (('BaseColor', colour), ('Transparency', (255 - alpha).astype(np.uint8))):
            texture = textures[surface['textures'][channel]]
            parameters = {p['tag']: p['value'] for p in texture['layers'][0]['parameters']}
            file = loaded[parameters[9]]
            files.add(file)
            with Image.open(os.path.join(folder, file)) as image:
                got = np.asarray(image.convert('RGB'))
            got = got if channel == 'BaseColor' else got[..., 0]
            if not np.array_equal(got, wanted):
                fail('layer %d "%s": %s shows other pixels' % (mesh['index'], layer.name, file))
    written = sorted(set(os.listdir(folder)) - {'names.psd', 'names.json'})
    if len(files) != 2 * len(layers) or sorted(files) != written:
        fail('%d files written, %d distinct images shown, for %d layers' % (len(written), len(files), len(layers)))


folder, report = import_names(emulator, program, 'this')
check_images(folder)
if other:
    reference, reference_report = import_names('', other, 'other')
    if report != reference_report:
        fail('the reports differ:\n%s\n---\n%s' % (report, reference_report))
    ours, theirs = sorted(os.listdir(folder)), sorted(os.listdir(reference))
    if ours != theirs:
        fail('the file names differ: %s' % sorted(set(ours) ^ set(theirs)))
    for name in set(ours) & set(theirs):
        with open(os.path.join(folder, name), 'rb') as a, open(os.path.join(reference, name), 'rb') as b:
            if a.read() != b.read():
                fail('%s differs between the builds' % name)
    print('compared %d files with the other build' % len(ours))
print('names document: %d failures' % len(failures))
sys.exit(1 if failures else 0)
