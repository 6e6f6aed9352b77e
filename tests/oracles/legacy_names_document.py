#!/usr/bin/python3
"""Writes a PSD document whose layers are named in legacy code pages, as
older documents are: each record's own name holds the code page's bytes
(GBK, Windows-1252, a UTF-8 name cut inside a character as a 31-byte name
field cuts it), most beside a unicode name ("luni"), some without one.
Every layer has transparency. Written with psd-tools' low-level records,
which take the name bytes as they are; prints, as JSON, each layer's name
bytes (hex) and unicode name (or null), top of the file first.

usage: legacy_names_document.py OUT.psd
"""
import json
import sys

import numpy as np

from psd_tools.constants import ChannelID, ColorMode, Compression, Tag
from psd_tools.psd import PSD, FileHeader
from psd_tools.psd.image_data import ImageData
from psd_tools.psd.layer_and_mask import (
    ChannelData, ChannelDataList, ChannelImageData, ChannelInfo, LayerAndMaskInformation, LayerInfo, LayerRecord,
    LayerRecords)
from psd_tools.psd.tagged_blocks import TaggedBlocks

W, H = 16, 12
MOONLIGHT = '\u6708\u5149' * 6  # 36 bytes of UTF-8, cut at 31: inside a character
LAYERS = [  # (the record's name bytes, its unicode name or None)
    ('\u5929\u7a7a'.encode('gbk'), '\u5929\u7a7a'),
    ('Caf\u00e9'.encode('cp1252'), 'Caf\u00e9'),
    ('\u20ac \u201cquoted\u201d'.encode('cp1252'), '\u20ac \u201cquoted\u201d'),
    (MOONLIGHT.encode('utf-8')[:31], MOONLIGHT),
    (b'na\xefve \x81', None),  # no unicode name; 0x81 has no Windows-1252 character
    (b'plain', 'plain'),
]


def write(out):
    records, channels = [], []
    for index, (name, unicode_name) in enumerate(LAYERS):
        y, x = np.mgrid[0:H, 0:W]
        alpha = ((x * 13 + y * 5 + index * 30) % 256).astype(np.uint8)
        planes = [alpha] + [((x * (c + 3) + y * 7 + index * 23 * (c + 1)) % 256).astype(np.uint8) for c in range(3)]
        ids = [ChannelID.TRANSPARENCY_MASK, ChannelID.CHANNEL_0, ChannelID.CHANNEL_1, ChannelID.CHANNEL_2]
        datas = []
        for plane in planes:
            data = ChannelData(compression=Compression.RLE)
            data.set_data(plane.tobytes(), W, H, 8)
            datas.append(data)
        blocks = TaggedBlocks()
        if unicode_name is not None:
            blocks.set_data(Tag.UNICODE_LAYER_NAME, unicode_name)
        # Latin-1 maps each byte to one character and back: the bytes as they are.
        records.append(LayerRecord(top=0, left=0, bottom=H, right=W, channel_info=[ChannelInfo(id=i) for i in ids],
                                   name=name.decode('latin-1'), tagged_blocks=blocks))
        channels.append(ChannelDataList(datas))
    info = LayerInfo(layer_count=len(records), layer_records=LayerRecords(records),
                     channel_image_data=ChannelImageData(channels))
    header = FileHeader(channels=3, height=H, width=W, depth=8, color_mode=ColorMode.RGB)
    image = ImageData(compression=Compression.RAW)
    image.set_data([bytes(W * H)] * 3, header)
    psd = PSD(header=header, layer_and_mask_information=LayerAndMaskInformation(layer_info=info), image_data=image)
    with open(out, 'wb') as f:
        psd.write(f, encoding='latin-1')


def main(out):
    write(out)
    print(json.dumps([{'name': name.hex(), 'unicodeName': unicode_name} for name, unicode_name in LAYERS]))


if __name__ == '__main__':
    main(sys.argv[1])
