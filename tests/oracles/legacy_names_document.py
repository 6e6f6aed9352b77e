#!/usr/bin/python3
"""Writes a PSD document whose layers are named in legacy code pages, as
older documents are: each record's own name holds the code page's bytes
(GBK, Windows-1252, a UTF-8 name cut inside a character as a 31-byte name
field cuts it), most beside a unicode name ("luni"), some without one.
Every layer has transparency. Written with psd-tools' low-level records
(through tests/e2e/names_document.py), which take the name bytes as they are;
prints, as JSON, each layer's name bytes (hex) and unicode name (or null),
top of the file first.

usage: legacy_names_document.py OUT.psd
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'e2e'))
import names_document  # noqa: E402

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
    # Latin-1 maps each byte to one character and back: the bytes as they are.
    names_document.write_layers(out, [(name.decode('latin-1'), unicode_name, True) for name, unicode_name in LAYERS],
                                encoding='latin-1')


def main(out):
    write(out)
    print(json.dumps([{'name': name.hex(), 'unicodeName': unicode_name} for name, unicode_name in LAYERS]))


if __name__ == '__main__':
    main(sys.argv[1])
