#!/usr/bin/env python3
"""Imports a PSD file with kavri-import, renders the exported glTF scene from
its own camera with Blender or in a web viewer (three.js in headless
Chromium), and compares the render with the document's imported layers
composed by psd-tools, independently of our code.

usage: /usr/bin/python3 scripts/render_compare.py FILE.psd [--renderer blender|web]
           [--type Sphere|Flat|DenseMesh] [--premultiply on|off] [--texels nearest|file]
           [--tone-mapping none|aces|agx|neutral] [--picture OUT.png] [--picture-width N] [--work DIR]

Prints the PSNR of the render against the composition (over the whole frame,
and for a DenseMesh also inside the area its 4-pixel grid covers) and the
largest difference of a channel. --picture writes the composition (left) and
the render (right) side by side. The frame is the document's size, so render
pixel (i, j) shows document pixel (i, j). --texels nearest (the default)
shows each pixel's nearest texel, so the comparison measures where the layers
land; --texels file filters textures as the file's samplers say, as a viewer
shows them. --tone-mapping (web only) applies one of three.js's tone mappings,
as some viewers do by default.

Needs Debian's python3-psd-tools, and blender, or chromium, Node.js and the
npm packages of scripts/web_render/ (scripts/setup.sh installs them all), and
a built kavri-import (build/native/bin by default, or --kavri-import).
"""
import argparse
import functools
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image
from psd_tools import PSDImage

HERE = os.path.dirname(os.path.abspath(__file__))
BLENDER_SCRIPT = os.path.join(HERE, 'blender_render.py')
WEB_RENDER = os.path.join(HERE, 'web_render')
WEB_RENDER_SCRIPT = os.path.join(WEB_RENDER, 'web_render.js')
DEFAULT_CHROMIUM = '/usr/bin/chromium'
DEFAULT_PROGRAM = os.path.join(HERE, '..', 'build', 'native', 'bin', 'kavri-import')

RENDERERS = ('blender', 'web')
TEXELS = ('nearest', 'file')  # each pixel's nearest texel, or textures filtered as the file's samplers say
TONE_MAPPINGS = ('none', 'aces', 'agx', 'neutral')  # the web viewer's (three.js's)

# Behind every layer; values k/255 so that the background itself renders exactly.
BACKGROUND = (64, 128, 192)

DENSE_MESH_SPACING = 4  # document pixels between the DenseMesh's grid points


class Failure(Exception):
    pass


def document_size(psd_path):
    header = PSDImage.open(psd_path)._record.header
    return header.width, header.height


def import_scene(psd_path, folder, kind, premultiply, program=DEFAULT_PROGRAM, emulator=None):
    """Imports a copy of the file in folder (the layer images land beside it);
    returns the paths of the glTF file and the scene JSON."""
    os.makedirs(folder, exist_ok=True)
    copy = os.path.join(folder, os.path.basename(psd_path))
    shutil.copy(psd_path, copy)
    width, height = document_size(psd_path)
    glb = os.path.join(folder, 'scene.glb')
    scene_json = os.path.join(folder, 'scene.json')
    size = '%dx%d' % (width, height)
    command = ([emulator] if emulator else []) + [
        program, '--strict', '--quiet', '--type', kind, '--premultiply', premultiply, '--viewport', size, '--frame', size,
        '--gltf', glb, '--scene-json', scene_json, copy]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    report = done.stderr.decode('utf-8', 'replace')
    # The strict host's account: no call refused, every image freed.
    if done.returncode != 0 or 'kavri-import: host:' in report:
        raise Failure('%s exited %d:\n%s' % (' '.join(command), done.returncode, report[-3000:]))
    return glb, scene_json


def renderer_missing(renderer, blender='blender', chromium=DEFAULT_CHROMIUM):
    """Why the renderer cannot run here, or None."""
    if renderer == 'blender':
        return None if shutil.which(blender) else '%s is not installed (Debian\'s blender package)' % blender
    if not shutil.which('node'):
        return 'node is not installed (Debian\'s nodejs package)'
    for package in ('three', 'playwright-core'):
        if not os.path.exists(os.path.join(WEB_RENDER, 'node_modules', package, 'package.json')):
            return '%s is not installed (scripts/setup.sh installs it, or: npm ci --prefix %s)' % (package, WEB_RENDER)
    if not os.access(chromium, os.X_OK):
        return 'no Chromium at %s (Debian\'s chromium package)' % chromium
    return None


def render(jobs, renderer='blender', blender='blender', chromium=DEFAULT_CHROMIUM, tone_mapping='none'):
    """Renders each job, a dict of glb, png, width, height and texels (one
    of TEXELS), in one run of the renderer."""
    for job in jobs:  # a picture left from an earlier run is no render
        if os.path.exists(job['png']):
            os.remove(job['png'])
    with tempfile.NamedTemporaryFile('w', suffix='.json', delete=False) as listing:
        json.dump([dict(job, background=[c / 255.0 for c in BACKGROUND]) for job in jobs], listing)
    try:
        if renderer == 'blender':
            # Blender's Python takes its home from the first python3 on PATH;
            # another Python's folder first (a version manager's) would hide
            # the system's packages from it, numpy among them.
            found = shutil.which(blender)
            path = os.environ.get('PATH', '')
            environment = dict(os.environ, PATH=os.path.dirname(os.path.realpath(found)) + os.pathsep + path) if found else None
            command = [blender, '-b', '--factory-startup', '-noaudio', '--python-exit-code', '1',
                       '--python', BLENDER_SCRIPT, '--', listing.name]
        else:
            environment = None
            command = ['node', WEB_RENDER_SCRIPT, '--chromium', chromium, '--tone-mapping', tone_mapping, listing.name]
        done = subprocess.run(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1200)
    except subprocess.TimeoutExpired:
        raise Failure('%s did not finish in 1200 s' % renderer)
    finally:
        os.remove(listing.name)
    missing = [job['png'] for job in jobs if not os.path.exists(job['png'])]
    if done.returncode != 0 or missing:
        raise Failure('%s exited %d, did not write %s:\n%s' % (renderer, done.returncode, missing,
                                                              done.stdout.decode('utf-8', 'replace')[-3000:]))


def read_png(path):
    with Image.open(path) as image:
        return np.asarray(image.convert('RGB'), dtype=np.float64)


def imported_layers(scene_json):
    """The layer records the host got a mesh layer for, bottom of the stack first."""
    with open(scene_json, encoding='utf-8') as f:
        scene = json.load(f)
    return sorted({layer['index'] for layer in scene['layers']})


def to_unit(data, depth, width, height):
    """A channel's samples as floats in 0..1."""
    kind = {8: '>u1', 16: '>u2', 32: '>f4'}[depth]
    samples = np.frombuffer(data, dtype=kind, count=width * height).reshape(height, width).astype(np.float64)
    if depth == 8:
        return samples / 255.0
    if depth == 16:
        return samples / 65535.0
    return np.clip(samples, 0.0, 1.0)


def layer_pixels(psd, record, channels, depth, version):
    """A layer's straight colour and alpha, in 0..1, by psd-tools' decoding."""
    width, height = record.right - record.left, record.bottom - record.top
    planes = {}
    for info, data in zip(record.channel_info, channels):
        planes.setdefault(int(info.id), to_unit(data.get_data(width, height, depth, version), depth, width, height))
    mode = psd._record.header.color_mode.name
    if mode == 'RGB':
        colour = np.stack([planes[0], planes[1], planes[2]], axis=-1)
    elif mode == 'GRAYSCALE':
        colour = np.repeat(planes[0][:, :, None], 3, axis=-1)
    else:
        raise Failure('%s documents are not composed here (RGB and grey are)' % mode)
    if depth == 32:  # linear light, shown encoded for display
        colour = np.where(colour <= 0.0031308, 12.92 * colour, 1.055 * np.power(colour, 1 / 2.4) - 0.055)
    alpha = planes.get(-1, np.ones((height, width))) * (record.opacity / 255.0)
    if depth != 8:  # a 3D tool shows the layer as an 8-bit texture
        colour, alpha = np.round(colour * 255.0) / 255.0, np.round(alpha * 255.0) / 255.0
    return colour, alpha


@functools.lru_cache(maxsize=4)  # a document is compared with several renders in a row
def compose(psd_path, indices):
    """The layer records named by the tuple indices, each laid over the ones
    before it ("normal" blending, straight colour) on the background, as
    0..255 floats; read-only, as it is shared."""
    psd = PSDImage.open(psd_path)
    header = psd._record.header
    out = np.empty((header.height, header.width, 3))
    out[:] = np.array(BACKGROUND, dtype=np.float64) / 255.0
    layer_info = psd._record._get_layer_info()
    records = layer_info.layer_records if layer_info is not None and layer_info.layer_records else []
    if not records:  # the merged image stands for the document
        out = np.asarray(psd.topil().convert('RGB'), dtype=np.float64)
        out.flags.writeable = False
        return out
    for index in indices:
        record = records[index]
        colour, alpha = layer_pixels(psd, record, layer_info.channel_image_data[index], header.depth,
                                     header.version)
        # The part of the layer that lies on the canvas.
        left, top = max(record.left, 0), max(record.top, 0)
        right, bottom = min(record.right, header.width), min(record.bottom, header.height)
        if right <= left or bottom <= top:
            continue
        rows = slice(top - record.top, bottom - record.top)
        cols = slice(left - record.left, right - record.left)
        a = alpha[rows, cols, None]
        out[top:bottom, left:right] = colour[rows, cols] * a + out[top:bottom, left:right] * (1.0 - a)
    out = np.floor(out * 255.0 + 0.5)
    out.flags.writeable = False
    return out


def dense_mesh_area(psd_path, scene_json):
    """Pixels that every imported layer's DenseMesh accounts for: inside one of
    its quads, or where the layer shows nothing (outside its rectangle or fully
    transparent). Cells left open or cut to a triangle (where grid points lay
    on fully transparent pixels) and the strips past a layer's last grid line
    show what lies below instead, by the import's design."""
    psd = PSDImage.open(psd_path)
    header = psd._record.header
    layer_info = psd._record._get_layer_info()
    records = layer_info.layer_records if layer_info is not None and layer_info.layer_records else []
    with open(scene_json, encoding='utf-8') as f:
        scene = json.load(f)
    inside = np.ones((header.height, header.width), dtype=bool)
    for layer in scene['layers']:
        if not records:
            break
        index = layer['index']
        record = records[index]
        width, height = record.right - record.left, record.bottom - record.top
        cols, rows = width // DENSE_MESH_SPACING, height // DENSE_MESH_SPACING
        _, alpha = layer_pixels(psd, record, layer_info.channel_image_data[index], header.depth, header.version)
        accounted = alpha == 0.0
        uvs = {}
        for vertex_map in layer.get('vertexMaps', []):
            if vertex_map['name'] == 'psdUV':
                uvs = {entry['point']: entry['value'] for entry in vertex_map['values']}
        if cols >= 2 and rows >= 2:
            step_x, step_y = width // (cols - 1), height // (rows - 1)
            for polygon in layer['polygons']:
                if len(polygon['points']) != 4 or any(p not in uvs for p in polygon['points']):
                    continue
                column = min(round(uvs[p][0] * (cols - 1)) for p in polygon['points'])
                row = min(round((1.0 - uvs[p][1]) * (rows - 1)) for p in polygon['points'])
                accounted[row * step_y:(row + 1) * step_y, column * step_x:(column + 1) * step_x] = True
        # The part of the layer that lies on the canvas.
        left, top = max(record.left, 0), max(record.top, 0)
        right, bottom = min(record.right, header.width), min(record.bottom, header.height)
        if right > left and bottom > top:
            inside[top:bottom, left:right] &= accounted[top - record.top:bottom - record.top,
                                                        left - record.left:right - record.left]
    return inside


def psnr(expected, actual, mask=None):
    difference = (expected - actual) ** 2
    if mask is not None:
        difference = difference[mask]
    mse = float(np.mean(difference)) if difference.size else 0.0
    return float('inf') if mse == 0.0 else 10.0 * np.log10(255.0 ** 2 / mse)


def comparison(psd_path, kind, scene_json, png):
    """PSNR over the frame, PSNR over the area that counts for the import type,
    and the largest difference of a channel there."""
    indices = imported_layers(scene_json)
    expected = compose(psd_path, tuple(indices))
    actual = read_png(png)
    if expected.shape != actual.shape:
        raise Failure('%s is %s, the document %s' % (png, actual.shape[1::-1], expected.shape[1::-1]))
    area = dense_mesh_area(psd_path, scene_json) if kind == 'DenseMesh' else np.ones(expected.shape[:2], dtype=bool)
    largest = float(np.max(np.abs(expected - actual)[area])) if area.any() else 0.0
    return {'psnr': psnr(expected, actual), 'psnr_area': psnr(expected, actual, area), 'largest': largest,
            'area_pixels': int(area.sum()), 'expected': expected, 'actual': actual}


def write_picture(expected, actual, path, width):
    """The composition and the render side by side, each scaled to width pixels."""
    height = max(1, round(expected.shape[0] * width / expected.shape[1]))
    gap = max(2, width // 80)
    halves = [Image.fromarray(np.clip(image, 0, 255).astype(np.uint8)).resize((width, height), Image.LANCZOS)
              for image in (expected, actual)]
    picture = Image.new('RGB', (2 * width + gap, height), (255, 255, 255))
    picture.paste(halves[0], (0, 0))
    picture.paste(halves[1], (width + gap, 0))
    picture.save(path, optimize=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('file', help='the PSD file')
    parser.add_argument('--renderer', default='blender', choices=RENDERERS)
    parser.add_argument('--type', default='Sphere', choices=['Sphere', 'Flat', 'DenseMesh'])
    parser.add_argument('--premultiply', default='on', choices=['on', 'off'])
    parser.add_argument('--texels', default='nearest', choices=TEXELS,
                        help='nearest texel at each pixel, or filtered as the file says')
    parser.add_argument('--tone-mapping', default='none', choices=TONE_MAPPINGS,
                        help='the web viewer\'s tone mapping')
    parser.add_argument('--picture', help='write the composition and the render side by side to this PNG file')
    parser.add_argument('--picture-width', type=int, default=320, help='width of each half of the picture')
    parser.add_argument('--work', help='folder for the import and the render (default: a temporary one)')
    parser.add_argument('--kavri-import', default=DEFAULT_PROGRAM, help='the kavri-import program')
    parser.add_argument('--blender', default='blender')
    parser.add_argument('--chromium', default=DEFAULT_CHROMIUM)
    arguments = parser.parse_args()
    if arguments.tone_mapping != 'none' and arguments.renderer != 'web':
        parser.error('--tone-mapping is the web viewer\'s')
    missing = renderer_missing(arguments.renderer, arguments.blender, arguments.chromium)
    if missing:
        print('render_compare: %s' % missing, file=sys.stderr)
        return 1

    work = arguments.work or tempfile.mkdtemp(prefix='render_compare_')
    try:
        glb, scene_json = import_scene(arguments.file, work, arguments.type, arguments.premultiply,
                                       arguments.kavri_import)
        width, height = document_size(arguments.file)
        png = os.path.join(work, 'render.png')
        render([{'glb': glb, 'png': png, 'width': width, 'height': height, 'texels': arguments.texels}],
               arguments.renderer, arguments.blender, arguments.chromium, arguments.tone_mapping)
        result = comparison(arguments.file, arguments.type, scene_json, png)
    except Failure as failure:
        print('render_compare: %s' % failure, file=sys.stderr)
        return 1
    finally:
        if not arguments.work:
            shutil.rmtree(work, ignore_errors=True)
    options = '--renderer %s --type %s --premultiply %s --texels %s' % (
        arguments.renderer, arguments.type, arguments.premultiply, arguments.texels)
    if arguments.tone_mapping != 'none':
        options += ' --tone-mapping %s' % arguments.tone_mapping
    line = '%s %s: PSNR %.2f dB' % (arguments.file, options, result['psnr'])
    if arguments.type == 'DenseMesh':
        line += ', %.2f dB inside its quads (%d pixels)' % (result['psnr_area'], result['area_pixels'])
    print(line + ', largest difference %d' % result['largest'])
    if arguments.picture:
        write_picture(result['expected'], result['actual'], arguments.picture, arguments.picture_width)
        print('picture: %s' % arguments.picture)
    return 0


if __name__ == '__main__':
    sys.exit(main())
