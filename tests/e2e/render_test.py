#!/usr/bin/env python3
"""The exported scene as real clients show it: Blender, or a web viewer
(three.js in headless Chromium), renders each glTF file kavri-import writes
from its own camera, and the render is held to the document's imported
layers composed by psd-tools (scripts/render_compare.py), for the bundled
samples, a few corpus files and a document with partly opaque layers
(tests/oracles/opacity_document.py, written at test time), in every import
type with the default options, and in a Flat import with premultiplication
off. The composition lays each layer on with its opacity times its pixels'
alpha, as the document composes them. Blender, each pixel showing its
nearest texel:

- Flat: pixel-identical with premultiplication off, within one level per
  channel with it on (the colour is recovered from premultiplied values); the
  partly opaque layers within one level either way (a texture holds the
  product of opacity and alpha in 256 levels);
- Sphere: at least 40 dB PSNR (its quads are chords of the sphere);
- DenseMesh: at least 30 dB inside its quads (its grid may stop up to a step
  short of a layer's edge; its texture coordinates are where its points lie
  in the layer's image, so what it covers is drawn in place).

The web viewer, which blends in 8 bits:

- Flat, textures filtered as the file's samplers say (what a viewer shows):
  at least 45 dB and within two levels;
- Sphere and DenseMesh, each pixel showing its nearest texel: Blender's bars.

With Blender, every export also passes the glTF validator with no errors and
no warnings, and the sample's premultiplied export holds the straight
export's colours: equal at alpha 255 and within one premultiplied step
elsewhere.

usage: render_test.py blender|web PROGRAM SAMPLES CORPUS SCRATCH [VALIDATOR]
VALIDATOR is validate_gltf.sh (Blender's run). Without the renderer, or the
validator, the test exits 77, a skip, unless KAVRI_REQUIRE_TEST_TOOLS is set:
then it fails.
"""
import collections
import io
import json
import os
import shutil
import struct
import sys
import time

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'scripts'))
sys.path.insert(0, os.path.join(HERE, '..', 'oracles'))
import opacity_document  # noqa: E402
import render_compare  # noqa: E402
from gltf_validation import SKIPPED, Validator  # noqa: E402

renderer, program, samples, corpus, scratch = sys.argv[1:6]
validator = Validator(sys.argv[6], '--no-warnings') if len(sys.argv) > 6 else None

OPACITY_DOCUMENT = os.path.join(scratch, 'opacity.psd')
DOCUMENTS = [os.path.join(samples, 'landscape.psd'), os.path.join(samples, 'landscape_16bit.psd')] + [
    os.path.join(corpus, name) for name in (
        'psdtools__2layers.psd',             # a small layer over a background
        'psdtools__clipping-mask.psd',       # soft shapes, groups and clipping left out
        'psdtools__group-clipping.psd',      # large partly transparent layers in groups
    )] + [OPACITY_DOCUMENT]
# (import type, premultiply, texels) and what the render must reach, by renderer.
CASES = {
    'blender': [
        ('Flat', 'off', 'nearest', {'largest': 0}),
        ('Flat', 'on', 'nearest', {'largest': 1}),
        ('Sphere', 'on', 'nearest', {'psnr': 40.0}),
        ('DenseMesh', 'on', 'nearest', {'psnr_area': 30.0}),
    ],
    'web': [
        ('Flat', 'off', 'file', {'psnr': 45.0, 'largest': 2}),
        ('Flat', 'on', 'file', {'psnr': 45.0, 'largest': 2}),
        ('Sphere', 'on', 'nearest', {'psnr': 40.0}),
        ('DenseMesh', 'on', 'nearest', {'psnr_area': 30.0}),
    ],
}[renderer]
# Bounds of a document that differ from the case's.
WANTED = {('blender', OPACITY_DOCUMENT, 'Flat', 'off'): {'largest': 1}}

# One render of an import, with the job render_compare.render takes.
Run = collections.namedtuple('Run', 'document kind premultiply texels wanted scene_json job')

failures = []


def fail(message):
    failures.append(message)
    print('FAIL: ' + message)


def validate(glb):
    if validator is None:
        return
    problems = validator.problems(glb)
    if problems is not None:
        fail('%s does not validate cleanly:\n%s' % (glb, problems))


def glb_textures(glb):
    """The base colour textures of a .glb file, by material name, as RGBA arrays."""
    with open(glb, 'rb') as f:
        data = f.read()
    json_length = struct.unpack_from('<I', data, 12)[0]
    document = json.loads(data[20:20 + json_length])
    binary = data[20 + json_length + 8:]
    textures = {}
    for material in document['materials']:
        texture = material['pbrMetallicRoughness'].get('baseColorTexture')
        if texture is None:
            continue
        view = document['bufferViews'][document['images'][document['textures'][texture['index']]['source']]['bufferView']]
        png = binary[view.get('byteOffset', 0):view.get('byteOffset', 0) + view['byteLength']]
        textures[material['name']] = np.asarray(Image.open(io.BytesIO(png)).convert('RGBA'), dtype=np.int64)
    return textures


def check_recovered_colour(label, straight_glb, premultiplied_glb):
    straight, recovered = glb_textures(straight_glb), glb_textures(premultiplied_glb)
    if sorted(straight) != sorted(recovered) or not straight:
        fail('%s: textures %s and %s' % (label, sorted(straight), sorted(recovered)))
        return
    partial = 0
    for name in straight:
        s, r = straight[name], recovered[name]
        alpha = s[:, :, 3]
        if not np.array_equal(alpha, r[:, :, 3]):
            fail('%s %s: the opacity differs' % (label, name))
        opaque = alpha == 255
        if not np.array_equal(s[opaque][:, :3], r[opaque][:, :3]):
            fail('%s %s: colour at alpha 255 differs' % (label, name))
        seen = (alpha > 0) & ~opaque
        partial += int(seen.sum())
        # Both colours premultiplied by the alpha lie within one step.
        steps = np.abs(s[seen][:, :3] - r[seen][:, :3]) * alpha[seen][:, None]
        if steps.size and steps.max() > 255:
            fail('%s %s: colour at partial alpha differs by %.2f premultiplied steps'
                 % (label, name, steps.max() / 255.0))
    if partial == 0:
        fail('%s: no texel with partial alpha to compare' % label)
    print('%s: premultiplied export holds straight colour (%d texels with partial alpha)' % (label, partial))


def main():
    missing = render_compare.renderer_missing(renderer)
    if missing:
        print(('FAIL: ' if os.environ.get('KAVRI_REQUIRE_TEST_TOOLS') else 'skipped: ') + missing)
        return 1 if os.environ.get('KAVRI_REQUIRE_TEST_TOOLS') else SKIPPED
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    opacity_document.main(OPACITY_DOCUMENT)
    started = time.monotonic()
    runs = []
    for document in DOCUMENTS:
        width, height = render_compare.document_size(document)
        base = os.path.splitext(os.path.basename(document))[0]
        for kind, premultiply, texels, wanted in CASES:
            wanted = WANTED.get((renderer, document, kind, premultiply), wanted)
            folder = os.path.join(scratch, '%s_%s_%s' % (base, kind, premultiply))
            try:
                glb, scene_json = render_compare.import_scene(document, folder, kind, premultiply, program)
            except render_compare.Failure as failure:
                fail(str(failure))
                continue
            validate(glb)
            runs.append(Run(document, kind, premultiply, texels, wanted, scene_json, {
                'glb': glb, 'png': os.path.join(folder, 'render.png'), 'width': width, 'height': height,
                'texels': texels}))
    imported = time.monotonic()
    try:
        render_compare.render([run.job for run in runs], renderer)
    except render_compare.Failure as failure:
        fail(str(failure))
        runs = []
    rendered = time.monotonic()

    print('%-34s %-9s %-11s %-7s %9s %12s %8s  %s' % ('file', 'type', 'premultiply', 'texels', 'PSNR', 'area PSNR',
                                                      'largest', 'held to'))
    for run in runs:
        result = render_compare.comparison(run.document, run.kind, run.scene_json, run.job['png'])
        name = os.path.basename(run.document)
        print('%-34s %-9s %-11s %-7s %9.2f %12.2f %8d  %s' % (name, run.kind, run.premultiply, run.texels, result['psnr'],
                                                              result['psnr_area'], result['largest'], run.wanted))
        for measure, bound in run.wanted.items():
            value = result[measure]
            good = value <= bound if measure == 'largest' else value >= bound
            if not good:
                fail('%s --renderer %s --type %s --premultiply %s --texels %s: %s %.2f, wanted %s %s'
                     % (name, renderer, run.kind, run.premultiply, run.texels, measure, value,
                        '<=' if measure == 'largest' else '>=', bound))
        if run.kind == 'DenseMesh' and result['area_pixels'] < 0.5 * result['expected'].shape[0] * result['expected'].shape[1]:
            fail('%s DenseMesh: its quads cover only %d pixels' % (name, result['area_pixels']))

    if validator is not None:  # the export's own checks, made in the run that validates
        sample_flat = [run for run in runs if os.path.basename(run.document) == 'landscape.psd' and run.kind == 'Flat']
        if len(sample_flat) == 2:
            check_recovered_colour('landscape.psd Flat', sample_flat[0].job['glb'], sample_flat[1].job['glb'])
        else:
            fail('the sample was not imported both ways')

    print('%d imports in %.1f s, %d renders in %.1f s, comparisons in %.1f s'
          % (len(runs), imported - started, len(runs), rendered - imported, time.monotonic() - rendered))
    if len(runs) != len(DOCUMENTS) * len(CASES):
        fail('%d of %d renders made' % (len(runs), len(DOCUMENTS) * len(CASES)))
    if failures:
        print('render test: %d failures' % len(failures))
    else:
        print('render test: every render within its bounds')
    return validator.exit_code(failures) if validator is not None else (1 if failures else 0)


if __name__ == '__main__':
    sys.exit(main())
