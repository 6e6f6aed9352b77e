#!/usr/bin/python3
"""Writes a PSD document whose layers are partly opaque, with and without
transparency of their own: an opaque page, a tint at 65 % opacity without
transparency, a pane at 65 % whose pixels' alpha runs from 0 to 255, and a
shadow at 30 % with soft edges. Written with psd-tools' low-level records, so
its layout does not depend on our reader.

usage: opacity_document.py OUT.psd
"""
import sys

import numpy as np

from psd_tools.constants import ChannelID, ColorMode, Compression
from psd_tools.psd import PSD, FileHeader
from psd_tools.psd.image_data import ImageData
from psd_tools.psd.layer_and_mask import (
    ChannelData, ChannelDataList, ChannelImageData, ChannelInfo, LayerAndMaskInformation, LayerInfo, LayerRecord,
    LayerRecords)

W, H = 96, 64


def layer(name, left, top, right, bottom, opacity, colour, alpha=None):
    """A record and its channels: colour(x, y) gives three planes, alpha(x, y) one."""
    y, x = np.mgrid[0:bottom - top, 0:right - left].astype(np.float64)
    planes = [np.clip(plane, 0, 255).astype(np.uint8) for plane in colour(x, y)]
    ids = [ChannelID.CHANNEL_0, ChannelID.CHANNEL_1, ChannelID.CHANNEL_2]
    if alpha is not None:
        planes.append(np.clip(alpha(x, y), 0, 255).astype(np.uint8))
        ids.append(ChannelID.TRANSPARENCY_MASK)
    datas = []
    for plane in planes:
        data = ChannelData(compression=Compression.RLE)
        data.set_data(plane.tobytes(), right - left, bottom - top, 8)
        datas.append(data)
    record = LayerRecord(top=top, left=left, bottom=bottom, right=right, name=name, opacity=opacity,
                         channel_info=[ChannelInfo(id=i) for i in ids])
    return record, ChannelDataList(datas)


LAYERS = [
    layer('page', 0, 0, W, H, 255, lambda x, y: (200 + x * 0.5, 180 + y * 0.8, 150 + (x + y) * 0.3)),
    layer('tint', 8, 6, 60, 40, 166, lambda x, y: (40 + x * 3, 90 + y * 2, 160 + x)),
    layer('pane', 36, 20, 88, 58, 166, lambda x, y: (20 + y * 3, 140 - x, 60 + x * 2),
          alpha=lambda x, y: np.minimum(x * 6, 255) * (y > 3)),
    layer('shadow', 4, 30, 52, 62, 77, lambda x, y: (30 + 0 * x, 30 + 0 * y, 40 + 0 * x),
          alpha=lambda x, y: 255 - np.minimum(255, np.hypot(x - 24, y - 16) * 12)),
]


def main(out):
    info = LayerInfo(layer_count=len(LAYERS), layer_records=LayerRecords([record for record, _ in LAYERS]),
                     channel_image_data=ChannelImageData([channels for _, channels in LAYERS]))
    header = FileHeader(channels=3, height=H, width=W, depth=8, color_mode=ColorMode.RGB)
    image = ImageData(compression=Compression.RAW)
    image.set_data([bytes(W * H)] * 3, header)
    psd = PSD(header=header, layer_and_mask_information=LayerAndMaskInformation(layer_info=info), image_data=image)
    with open(out, 'wb') as f:
        psd.write(f)


if __name__ == '__main__':
    main(sys.argv[1])
