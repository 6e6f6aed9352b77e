#!/usr/bin/python3
"""The image files kavri-import writes with every saver of the reference
host, read by Pillow and by ImageMagick: each must hold the layer's pixels
(colour with its alpha where the saver keeps alpha, the alpha image as grey
255 - alpha). The layers are sized to meet the savers' edge cases: one pixel,
rows longer than a run-length packet, runs of equal colour under changing
alpha, noise, and a layer without transparency.

usage: saved_images_test.py EMULATOR PROGRAM SCRATCH
EMULATOR is empty natively, or the program that runs the Windows build.
"""
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'oracles'))
import emulated_run  # noqa: E402
from opacity_document import layer  # noqa: E402
from psd_tools.constants import ColorMode, Compression  # noqa: E402
from psd_tools.psd import PSD, FileHeader  # noqa: E402
from psd_tools.psd.image_data import ImageData  # noqa: E402
from psd_tools.psd.layer_and_mask import (  # noqa: E402
    ChannelImageData, LayerAndMaskInformation, LayerInfo, LayerRecords)

emulator, program, scratch = sys.argv[1:4]
W, H = 300, 12
RNG = np.random.default_rng(26)
NOISE = RNG.integers(0, 256, (4, H, W))


def noise(c):
    return lambda x, y: NOISE[c][:y.shape[0], :x.shape[1]]


def runs(x, y):
    """Equal colours in runs longer than a packet, broken by noise."""
    base = np.where(x < 140, 40.0, 200.0)
    return (np.where((x > 250) & (x < 270), NOISE[0][:3, :x.shape[1]], base), base + y, base - y)


# name, left, top, right, bottom, colour, alpha (None: no transparency)
LAYERS = [
    ('dot', 0, 0, 1, 1, lambda x, y: (x + 12, x + 34, x + 56), lambda x, y: x + 77),
    ('band', 0, 1, 300, 4, runs, lambda x, y: np.where(x < 100, 255, np.where(x < 200, x % 7 * 30, 0))),
    ('noise', 5, 4, 18, 11, lambda x, y: (noise(0)(x, y), noise(1)(x, y), noise(2)(x, y)), noise(3)),
    ('opaque', 20, 4, 27, 9, lambda x, y: (x * 30, y * 40, x + y), None),
]
SAVERS = [('PNG32', '.png', 4), ('PNG24', '.png', 3), ('PNG8', '.png', 1), ('TGA32', '.tga', 4),
          ('LW_TGA24', '.tga', 3), ('BMP24', '.bmp', 3)]

failures = []


def fail(message):
    failures.append(message)
    print('FAIL: ' + message)


def planes(name, left, top, right, bottom, colour, alpha):
    y, x = np.mgrid[0:bottom - top, 0:right - left].astype(np.float64)
    rgb = [np.clip(plane, 0, 255).astype(np.uint8) for plane in colour(x, y)]
    a = np.clip(alpha(x, y), 0, 255).astype(np.uint8) if alpha is not None else None
    return rgb, a


def write_document(path):
    records = [layer(name, left, top, right, bottom, 255, colour, alpha)
               for name, left, top, right, bottom, colour, alpha in LAYERS]
    info = LayerInfo(layer_count=len(records), layer_records=LayerRecords([r for r, _ in records]),
                     channel_image_data=ChannelImageData([c for _, c in records]))
    header = FileHeader(channels=3, height=H, width=W, depth=8, color_mode=ColorMode.RGB)
    image = ImageData(compression=Compression.RAW)
    image.set_data([bytes(W * H)] * 3, header)
    with open(path, 'wb') as f:
        PSD(header=header, layer_and_mask_information=LayerAndMaskInformation(layer_info=info),
            image_data=image).write(f)


def decoded(path):
    """The file's pixels as RGBA by Pillow and by ImageMagick (which keeps a TGA's
    rows as stored unless told to set them upright)."""
    with Image.open(path) as image:
        size = image.size
        by_pillow = np.asarray(image.convert('RGBA'))
    out = subprocess.run(['convert', path, '-auto-orient', '-depth', '8', 'rgba:-'], stdout=subprocess.PIPE,
                         check=True).stdout
    by_magick = np.frombuffer(out, np.uint8).reshape(size[1], size[0], 4)
    return by_pillow, by_magick


def expected(rgb, alpha, components):
    """What a saver of `components` bytes a pixel keeps of RGBA pixels."""
    a = alpha if alpha is not None else np.full(rgb[0].shape, 255, np.uint8)
    if components == 1:
        r, g, b = (plane.astype(np.int32) for plane in rgb)
        luma = ((299 * r + 587 * g + 114 * b + 500) // 1000).astype(np.uint8)
        rgb = [luma] * 3
    opaque = np.full(a.shape, 255, np.uint8)
    return np.dstack(rgb + [a if components == 4 else opaque])


def main():
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    document = os.path.join(scratch, 'savers.psd')
    write_document(document)
    for index, (label, extension, components) in enumerate(SAVERS):
        folder = os.path.join(scratch, label)
        os.makedirs(folder)
        # From inside the scratch folder, with names relative to it: the
        # Windows build takes only the backslash as a folder separator.
        code, _, err = emulated_run.run(emulator, [program, '--strict', '--quiet', '--premultiply', 'off',
                                                   '--color-format', str(index), '--alpha-format', str(index),
                                                   '--save-dir', label + '/', os.path.basename(document)],
                                        cwd=scratch)
        if code != 0 or 'kavri-import: host:' in err:
            fail('%s: kavri-import exited %d\n%s' % (label, code, err))
            continue
        for name, left, top, right, bottom, colour, alpha in LAYERS:
            rgb, a = planes(name, left, top, right, bottom, colour, alpha)
            wanted = {'savers_%s%s' % (name, extension): expected(rgb, a, components)}
            if a is not None:
                grey = 255 - a
                wanted['savers_A_%s%s' % (name, extension)] = expected([grey] * 3, None, components)
            for file, pixels in wanted.items():
                path = os.path.join(folder, file)
                if not os.path.exists(path):
                    fail('%s: no %s' % (label, file))
                    continue
                for reader, got in zip(('Pillow', 'ImageMagick'), decoded(path)):
                    if got.shape != pixels.shape or not (got == pixels).all():
                        where = np.argwhere(got != pixels)[:1].tolist() if got.shape == pixels.shape else got.shape
                        fail('%s: %s as %s reads it differs at %s' % (label, file, reader, where))
    print('%d savers, %d failures' % (len(SAVERS), len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
