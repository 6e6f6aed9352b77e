#!/usr/bin/python3
"""Writes, with psd-tools' low-level records, an 8-bit RGB document whose
layers carry channel lists no corpus document shows: colour and transparency
with an extra channel (id 3) beside them, and a layer whose green channel
stores only its compression code (RLE, no data).

Usage: psdtools_channel_cases.py OUTPUT.psd
"""
import sys

from psd_tools.constants import BlendMode, ColorMode, Compression
from psd_tools.psd import PSD
from psd_tools.psd.header import FileHeader
from psd_tools.psd.image_data import ImageData
from psd_tools.psd.layer_and_mask import (ChannelData, ChannelDataList, ChannelImageData, ChannelInfo,
                                          LayerAndMaskInformation, LayerInfo, LayerRecord, LayerRecords)
from psd_tools.psd.tagged_blocks import TaggedBlocks

WIDTH, HEIGHT = 12, 8


def plane(w, h, seed):
    return bytes(((x * 29 + y * 13 + seed * 71) & 0xFF) for y in range(h) for x in range(w))


def layer(name, rect, channels):
    """channels: (id, bytes or None for a record that stores only its code)."""
    top, left, bottom, right = rect
    w, h = right - left, bottom - top
    data, info = [], []
    for i, (cid, samples) in enumerate(channels):
        if samples is None:
            # An RLE code with nothing after it: no row counts, no rows.
            data.append(ChannelData(Compression.RLE, b''))
            info.append(ChannelInfo(id=cid, length=2))
        else:
            data.append(ChannelData(Compression.RAW, samples))
            info.append(ChannelInfo(id=cid, length=2 + len(samples)))
    record = LayerRecord(top=top, left=left, bottom=bottom, right=right, channel_info=info,
                         blend_mode=BlendMode.NORMAL, name=name, tagged_blocks=TaggedBlocks())
    return record, ChannelDataList(data)


def main():
    w, h = 9, 6
    fixture = [
        layer('extra channel', (1, 2, 1 + h, 2 + w),
              [(-1, plane(w, h, 1)), (0, plane(w, h, 2)), (1, plane(w, h, 3)), (2, plane(w, h, 4)),
               (3, plane(w, h, 5))]),
        layer('no green data', (0, 0, HEIGHT, WIDTH),
              [(-1, plane(WIDTH, HEIGHT, 6)), (0, plane(WIDTH, HEIGHT, 7)), (1, None),
               (2, plane(WIDTH, HEIGHT, 8))]),
    ]
    psd = PSD(
        header=FileHeader(version=1, channels=3, height=HEIGHT, width=WIDTH, depth=8, color_mode=ColorMode.RGB),
        layer_and_mask_information=LayerAndMaskInformation(
            layer_info=LayerInfo(layer_count=-len(fixture), layer_records=LayerRecords([r for r, _ in fixture]),
                                 channel_image_data=ChannelImageData([c for _, c in fixture]))),
        image_data=ImageData(compression=Compression.RAW, data=b'\x40' * (3 * WIDTH * HEIGHT)),
    )
    with open(sys.argv[1], 'wb') as f:
        psd.write(f)


if __name__ == '__main__':
    main()
