#!/usr/bin/python3
"""Writes TGA files with Pillow and ImageMagick, each beside the pixels Pillow
decodes from it (FILE.rgba: RGBA bytes, rows top first), for the tests that
hold the reference host's image list to them. ImageMagick's own decode of
every file must agree with Pillow's, or this fails: the two are the oracle.

The files cover what other programs write: 24 and 32 bits, raw and
run-length encoded, rows from the bottom and from the top, odd sizes, an
image id field, a colour map and grey (these two are the general decoder's).
A missing ImageMagick leaves its files out, unless KAVRI_REQUIRE_TEST_TOOLS is
set (the test command sets it).

usage: image_oracles.py OUTDIR
Writes OUTDIR/images.json: [{"file", "width", "height"}].
"""
import json
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

SIZES = [(1, 1), (13, 7), (300, 3)]


def pixels(width, height, seed):
    """RGBA: noise, runs longer than a packet, and equal colours under changing alpha."""
    rng = np.random.default_rng(seed)
    image = rng.integers(0, 256, (height, width, 4), dtype=np.uint8)
    image[:, width // 3:, :3] = (10, 200, 30)
    image[:, width // 2:, 3] = 255
    image[:, 2 * width // 3:, 3] = np.arange(width - 2 * width // 3, dtype=np.uint8)[None, :]
    return image


def decoded_by_imagemagick(path):
    """Its pixels upright: ImageMagick keeps a TGA's rows in the order stored and names the orientation."""
    out = subprocess.run(['convert', path, '-auto-orient', '-depth', '8', 'rgba:-'], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=True).stdout
    return out


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    magick = shutil.which('convert') is not None
    if not magick and os.environ.get('KAVRI_REQUIRE_TEST_TOOLS'):
        print('ImageMagick is not installed: scripts/setup.sh installs it')
        return 1
    written = []
    for number, (width, height) in enumerate(SIZES):
        rgba = Image.fromarray(pixels(width, height, number), 'RGBA')
        variants = []
        for mode in ('RGBA', 'RGB', 'L', 'P'):
            image = rgba.convert(mode)
            for rle in (False, True):
                for orientation in (-1, 1):
                    name = 'pil_%dx%d_%s_%s_%s.tga' % (width, height, mode, 'rle' if rle else 'raw',
                                                       'bottom' if orientation < 0 else 'top')
                    variants.append((name, lambda path, image=image, rle=rle, orientation=orientation:
                                     image.save(path, rle=rle, orientation=orientation)))
        variants.append(('pil_%dx%d_id.tga' % (width, height),
                         lambda path: rgba.save(path, rle=True, id_section=b'kavri')))
        if magick:
            source = os.path.join(outdir, 'source_%dx%d.png' % (width, height))
            rgba.save(source)
            for kind, options in (('rgba_rle', ['-compress', 'RLE']), ('rgba_raw', ['-compress', 'None']),
                                  ('rgb_rle', ['-alpha', 'off', '-compress', 'RLE']),
                                  ('rgb_raw', ['-alpha', 'off', '-compress', 'None'])):
                name = 'magick_%dx%d_%s.tga' % (width, height, kind)
                variants.append((name, lambda path, options=options, source=source: subprocess.run(
                    ['convert', source] + options + ['-depth', '8', path], check=True)))
        for name, write in variants:
            path = os.path.join(outdir, name)
            write(path)
            with Image.open(path) as image:
                decoded = image.convert('RGBA').tobytes()
            if magick and decoded != decoded_by_imagemagick(path):
                print('%s: Pillow and ImageMagick decode it differently' % name)
                return 1
            with open(path + '.rgba', 'wb') as f:
                f.write(decoded)
            written.append({'file': name, 'width': width, 'height': height})
    with open(os.path.join(outdir, 'images.json'), 'w') as f:
        json.dump(written, f, indent=1)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
