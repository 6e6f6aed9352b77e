#!/usr/bin/env python3
"""Writes the large painted-looking PSD documents the whole-file benchmark
decodes: SIZE × SIZE pixels, LAYERS RGBA layers covering the canvas, 8 bits,
one document per layer compression (RLE, ZIP, ZIP with prediction).

usage: make_documents.py OUTDIR [--size 2048] [--layers 16] [--kinds rle,zip,zippred]
       make_documents.py OUTDIR --a4
Writes OUTDIR/painted_<size>_<layers>_{rle,zip,zippred}.psd unless they exist
(--kinds names the ones wanted: the poster, 11585 x 11585, the pixels of an A0
page at 300 dpi, is written as RLE alone, each layer encoded as it is painted).
With --a4, OUTDIR/painted_a4_300dpi.psd instead: a print document (an A4 page
at 300 dpi, 3508 x 4960, RLE), a painted page without transparency under
three smaller painted layers with transparency (one at 65 % opacity), for the exports' benchmark.
The files are large and reproducible: keep them out of the repository.
Needs Debian's python3-psd-tools and python3-numpy (run with /usr/bin/python3).
"""
import argparse
import logging
import os
import struct
import sys
import time
import warnings
import zlib

import numpy as np
from psd_tools.constants import ChannelID, Compression, Resource
from psd_tools.psd import PSD
from psd_tools.psd.header import FileHeader
from psd_tools.psd.image_data import ImageData
from psd_tools.psd.image_resources import ImageResource, ImageResources
from psd_tools.psd.layer_and_mask import (ChannelData, ChannelDataList, ChannelImageData, ChannelInfo,
                                          LayerAndMaskInformation, LayerInfo, LayerRecord, LayerRecords)

logging.disable(logging.CRITICAL)
warnings.simplefilter('ignore')


BAND = 256  # rows painted at a time: a poster's layer is never held whole in floating point


class SmoothField:
    """Low-frequency noise: a coarse random grid, bilinearly upsampled, given a band of rows at a time."""

    def __init__(self, rng, height, width, cells):
        self.grid = rng.random((cells + 1, cells + 1))
        self.ty = np.linspace(0, cells, height, endpoint=False)
        tx = np.linspace(0, cells, width, endpoint=False)
        self.ix = tx.astype(int)
        self.fx = tx - self.ix

    def rows(self, top, bottom):
        ty = self.ty[top:bottom]
        iy = ty.astype(int)
        fy = ty - iy
        rows = self.grid[iy] * (1 - fy)[:, None] + self.grid[iy + 1] * fy[:, None]
        return rows[:, self.ix] * (1 - self.fx)[None, :] + rows[:, self.ix + 1] * self.fx[None, :]


def box(centre, reach, count):
    """The indices of a side of count pixels within reach of centre, both in units of the side."""
    return max(0, int((centre - reach) * count)), min(count, int((centre + reach) * count) + 2)


def painted_layer(rng, size, width=None):
    """Four 8-bit planes (R, G, B, A) that look painted: soft colour fields,
    strokes of flat colour, brush grain, and an alpha of soft-edged blobs.
    size x size pixels, or size high and width wide; painted a band of rows
    at a time, so that a poster-sized layer takes little more memory than its planes."""
    height, width = size, width or size
    fields = [(SmoothField(rng, height, width, 6), SmoothField(rng, height, width, 24)) for _ in range(3)]
    strokes = []  # thick bands of one colour along a sine path
    for _ in range(30):
        cx, cy, r = rng.random(), rng.random(), 0.01 + 0.03 * rng.random()
        length, angle = 0.1 + 0.3 * rng.random(), rng.random() * np.pi
        strokes.append((cx, cy, r, length, np.cos(angle), np.sin(angle), rng.random(3)))
    blobs = [(rng.random(), rng.random(), 0.1 + 0.25 * rng.random()) for _ in range(6)]
    grain_rng = np.random.default_rng(rng.integers(1 << 62))
    planes = [np.empty((height, width), np.uint8) for _ in range(4)]
    columns = np.arange(width, dtype=np.float32) / width
    for top in range(0, height, BAND):
        bottom = min(height, top + BAND)
        rows = np.arange(top, bottom, dtype=np.float32)[:, None] / height
        colour = [0.6 * coarse.rows(top, bottom) + 0.4 * fine.rows(top, bottom) for coarse, fine in fields]
        for cx, cy, r, length, ux, uy, paint in strokes:
            reach = length + r + 0.03
            y0, y1 = box(cy, reach, height)
            x0, x1 = box(cx, reach, width)
            y0, y1 = max(y0, top), min(y1, bottom)
            if y0 >= y1 or x0 >= x1:
                continue
            yy, xx = rows[y0 - top:y1 - top], columns[None, x0:x1]
            along = (xx - cx) * ux + (yy - cy) * uy
            across = -(xx - cx) * uy + (yy - cy) * ux - 0.02 * np.sin(along * 40)
            mask = (np.abs(across) < r) & (np.abs(along) < length)
            for c in range(3):
                colour[c][y0 - top:y1 - top, x0:x1][mask] = paint[c]
        grain = grain_rng.random((bottom - top, width)) < 0.3
        for c in range(3):
            shade = grain * grain_rng.integers(-2, 3, (bottom - top, width))
            planes[c][top:bottom] = np.clip(colour[c] * 255 + shade, 0, 255).astype(np.uint8)
        alpha = np.zeros((bottom - top, width), np.float32)
        for cx, cy, r in blobs:
            y0, y1 = box(cy, 1.2 * r, height)
            x0, x1 = box(cx, 1.2 * r, width)
            y0, y1 = max(y0, top), min(y1, bottom)
            if y0 >= y1 or x0 >= x1:
                continue
            d = np.sqrt((columns[None, x0:x1] - cx) ** 2 + (rows[y0 - top:y1 - top] - cy) ** 2) / r
            region = alpha[y0 - top:y1 - top, x0:x1]
            np.maximum(region, np.clip((1.2 - d) * 4, 0, 1), out=region)
        planes[3][top:bottom] = (alpha * 255).astype(np.uint8)
    return planes


def encode(plane, code, size):
    if code == Compression.ZIP_WITH_PREDICTION:
        # The delta step in numpy (psd-tools' own encoder loops per sample).
        delta = plane.copy()
        delta[:, 1:] = (plane[:, 1:].astype(np.int16) - plane[:, :-1]).astype(np.uint8)
        return ChannelData(code, zlib.compress(delta.tobytes()))
    channel = ChannelData(code)
    channel.set_data(plane.tobytes(), size, size, 8)
    return channel


def write_document(path, layers, code, size):
    """layers: the planes of each layer, in a list or as they are painted."""
    records, data = [], []
    for index, planes in enumerate(layers):
        ids = [ChannelID.CHANNEL_0, ChannelID.CHANNEL_1, ChannelID.CHANNEL_2, ChannelID.TRANSPARENCY_MASK]
        channels = [encode(p, code, size) for p in planes]
        records.append(LayerRecord(top=0, left=0, bottom=size, right=size, name='Layer %d' % (index + 1),
                                   channel_info=[ChannelInfo(id=i, length=0) for i in ids]))
        data.append(ChannelDataList(channels))
        top = planes
    header = FileHeader(channels=3, height=size, width=size, depth=8)
    info = LayerInfo(layer_count=len(records), layer_records=LayerRecords(records),
                     channel_image_data=ChannelImageData(data))
    merged = ImageData(compression=Compression.RAW)  # every reader takes raw merged data
    merged.set_data([top[c].tobytes() for c in range(3)], header)
    psd = PSD(header=header, layer_and_mask_information=LayerAndMaskInformation(layer_info=info),
              image_data=merged)
    temporary = path + '.part'
    with open(temporary, 'wb') as f:
        psd.write(f)
    os.replace(temporary, path)


KINDS = [('rle', Compression.RLE), ('zip', Compression.ZIP), ('zippred', Compression.ZIP_WITH_PREDICTION)]
A4_WIDTH, A4_HEIGHT = 3508, 4960  # 210 x 297 mm at 300 dpi
A4_LAYERS = (  # name, left, top, width, height, opacity; the page has no transparency
    ('page', 0, 0, A4_WIDTH, A4_HEIGHT, 255),
    ('wash', 300, 400, 1600, 1200, 166),
    ('figure', 1700, 1800, 1200, 1800, 255),
    ('title', 400, 4000, 2400, 600, 255),
)


def write_a4_document(path):
    rng = np.random.default_rng(297)
    records, data = [], []
    for name, left, top, width, height, opacity in A4_LAYERS:
        planes = painted_layer(rng, height, width)
        ids = [ChannelID.CHANNEL_0, ChannelID.CHANNEL_1, ChannelID.CHANNEL_2, ChannelID.TRANSPARENCY_MASK]
        if name == 'page':
            planes, ids = planes[:3], ids[:3]
            page = planes
        channels = []
        for plane in planes:
            channel = ChannelData(Compression.RLE)
            channel.set_data(plane.tobytes(), width, height, 8)
            channels.append(channel)
        records.append(LayerRecord(top=top, left=left, bottom=top + height, right=left + width, name=name,
                                   opacity=opacity, channel_info=[ChannelInfo(id=i, length=0) for i in ids]))
        data.append(ChannelDataList(channels))
    header = FileHeader(channels=3, height=A4_HEIGHT, width=A4_WIDTH, depth=8)
    info = LayerInfo(layer_count=len(records), layer_records=LayerRecords(records),
                     channel_image_data=ChannelImageData(data))
    merged = ImageData(compression=Compression.RAW)
    merged.set_data([plane.tobytes() for plane in page], header)
    # 300 dpi across and down, as 16.16 fixed point, in pixels per inch, shown in inches.
    resolution = struct.pack('>IHHIHH', 300 << 16, 1, 1, 300 << 16, 1, 1)
    resources = ImageResources()
    resources[Resource.RESOLUTION_INFO] = ImageResource(key=Resource.RESOLUTION_INFO, data=resolution)
    psd = PSD(header=header, image_resources=resources,
              layer_and_mask_information=LayerAndMaskInformation(layer_info=info), image_data=merged)
    temporary = path + '.part'
    with open(temporary, 'wb') as f:
        psd.write(f)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('outdir')
    parser.add_argument('--size', type=int, default=2048)
    parser.add_argument('--layers', type=int, default=16)
    parser.add_argument('--kinds', default='rle,zip,zippred', help='the layer compressions to write a document in')
    parser.add_argument('--a4', action='store_true', help='write the A4 print document instead')
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    if args.a4:
        path = os.path.join(args.outdir, 'painted_a4_300dpi.psd')
        if not os.path.exists(path):
            start = time.time()
            write_a4_document(path)
            print('wrote %s in %.1f s' % (path, time.time() - start), file=sys.stderr)
        return
    kinds = [(k, c) for k, c in KINDS if k in args.kinds.split(',')]
    paths = {k: os.path.join(args.outdir, 'painted_%d_%d_%s.psd' % (args.size, args.layers, k)) for k, _ in kinds}
    if all(os.path.exists(p) for p in paths.values()):
        return
    rng = np.random.default_rng(2048)
    start = time.time()
    if len(kinds) == 1:
        # Each layer encoded as soon as it is painted: a poster's layers are never all held.
        kind, code = kinds[0]
        write_document(paths[kind], (painted_layer(rng, args.size) for _ in range(args.layers)), code, args.size)
        print('painted and wrote %s in %.1f s' % (paths[kind], time.time() - start), file=sys.stderr)
        return
    layers = [painted_layer(rng, args.size) for _ in range(args.layers)]
    print('painted %d layers in %.1f s' % (args.layers, time.time() - start), file=sys.stderr)
    for kind, code in kinds:
        if os.path.exists(paths[kind]):
            continue
        start = time.time()
        write_document(paths[kind], layers, code, args.size)
        print('wrote %s in %.1f s' % (paths[kind], time.time() - start), file=sys.stderr)


if __name__ == '__main__':
    main()
