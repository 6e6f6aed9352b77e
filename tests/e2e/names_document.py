#!/usr/bin/python3
"""Writes a PSD document whose layers are named like real work: names that
collide once the saver's extension replaces a dot tail or once case is
ignored, repeated names, a name longer than a file-name component may be,
and a hidden layer with a name in Japanese. Names are stored as UTF-8. Every
layer has transparency and pixels of its own. Written by psd-tools' own
writer, so its layout does not depend on our reader.

usage: names_document.py OUT.psd
"""

import sys

import numpy as np

from psd_tools.constants import ChannelID, ColorMode, Compression, Tag
from psd_tools.psd import PSD, FileHeader
from psd_tools.psd.image_data import ImageData
from psd_tools.psd.layer_and_mask import (
    ChannelData, ChannelDataList, ChannelImageData, ChannelInfo, LayerAndMaskInformation, LayerFlags, LayerInfo,
    LayerRecord, LayerRecords)
from psd_tools.psd.tagged_blocks import TaggedBlocks

W, H = 24, 16
NAMES = ['Logo.old', 'Logo.new', 'v1.2', 'v1.2', 'Sky.', 'Sky', 'sky', 'A_Sky', 'L' * 255,
         'Hidden \u975e\u8868\u793a', 'Logo.old', 'Sky', 'L' * 255, '\u00c9t\u00e9', '\u00e9T\u00c9']
HIDDEN = 'Hidden \u975e\u8868\u793a'


def write_layers(out, names, encoding='utf-8'):
    """A document of W x H layers with transparency, one per (name, unicode
    name or None, visible); the names stored in the encoding given."""
    records, channels = [], []
    for index, (name, unicode_name, visible) in enumerate(names):
        y, x = np.mgrid[0:H, 0:W]
        alpha = ((x * 11 + y * 7 + index * 40) % 256).astype(np.uint8)
        planes = [alpha] + [((x * (c + 2) + y * 5 + index * 17 * (c + 1)) % 256).astype(np.uint8) for c in range(3)]
        ids = [ChannelID.TRANSPARENCY_MASK, ChannelID.CHANNEL_0, ChannelID.CHANNEL_1, ChannelID.CHANNEL_2]
        datas = []
        for plane in planes:
            data = ChannelData(compression=Compression.RLE)
            data.set_data(plane.tobytes(), W, H, 8)
            datas.append(data)
        blocks = TaggedBlocks()
        if unicode_name is not None:
            blocks.set_data(Tag.UNICODE_LAYER_NAME, unicode_name)
        records.append(LayerRecord(top=0, left=0, bottom=H, right=W, channel_info=[ChannelInfo(id=i) for i in ids],
                                   flags=LayerFlags(visible=visible), name=name, tagged_blocks=blocks))
        channels.append(ChannelDataList(datas))
    info = LayerInfo(layer_count=len(records), layer_records=LayerRecords(records),
                     channel_image_data=ChannelImageData(channels))
    header = FileHeader(channels=3, height=H, width=W, depth=8, color_mode=ColorMode.RGB)
    image = ImageData(compression=Compression.RAW)
    image.set_data([bytes(W * H)] * 3, header)
    psd = PSD(header=header, layer_and_mask_information=LayerAndMaskInformation(layer_info=info), image_data=image)
    with open(out, 'wb') as f:
        psd.write(f, encoding=encoding)


def main(out):
    write_layers(out, [(name, name, name != HIDDEN) for name in NAMES])


if __name__ == '__main__':
    main(sys.argv[1])
