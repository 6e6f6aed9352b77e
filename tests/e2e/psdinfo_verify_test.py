#!/usr/bin/python3
"""psdinfo --verify on real files. Every corpus file that decodes exits 0 and
says so; those the manifest shows damaged (cut short, a merged image shorter
than its size, a depth the reader does not decode) exit 3 naming the channels,
and so do copies of the others cut inside a layer channel's data or with one
channel's data made hostile; a file that is not version 1 or not a PSD exits
1. With --json, the CRC-32 of every plane equals that of the plane
`psdinfo --planes` writes.

usage: psdinfo_verify_test.py EMULATOR PSDINFO CORPUS_DIR SCRATCH_DIR
(EMULATOR is empty for native programs.)
"""
import json
import os
import re
import shutil
import sys
import zlib

import emulated_run

failures = []
emulator = ''  # the program that runs the Windows build, or empty


def check(condition, message):
    if not condition:
        failures.append(message)


def run(command, *arguments):
    code, out, _ = emulated_run.run(emulator, command + list(arguments))
    return code, out


def expected_damage(entry):
    """What the manifest says cannot decode completely: (exit code, channel names that must be named)."""
    header = entry['header']
    if header['version'] != 1:
        return 1, []
    if header['depth'] not in (8, 16, 32):
        return 3, []
    named = []
    for hazard in entry['hazards']:
        found = re.match(r'layer (\d+) channel (-?\d+): file ends', hazard)
        if found:
            named.append('layer %s channel %s' % found.groups())
        if hazard.startswith('the file ends inside'):
            return 3, named
    image = (entry.get('sections') or {}).get('image_data')
    channels = header['channels']
    if image is None or image['length'] < 2:
        return 3, named + ['merged image channel %d' % k for k in range(channels)]
    if entry.get('image_data_compression') == 0:
        plane = header['width'] * header['height'] * header['depth'] // 8
        held = image['length'] - 2
        named += ['merged image channel %d' % k for k in range(channels) if (k + 1) * plane > held]
    return (3 if named else 0), named


def verify(command, path):
    code, out = run(command, '--verify', '--json', path)
    try:
        return code, json.loads(out)
    except ValueError:
        failures.append('%s: --verify --json printed no JSON document: %r' % (path, out[:300]))
        return code, None


def compare_checksums(command, path, doc, folder):
    """Each plane --planes writes has the CRC-32 --verify gives its channel."""
    shutil.rmtree(folder, ignore_errors=True)
    run(command, '--planes', folder, path)
    with open(os.path.join(folder, 'index.json')) as f:
        planes = json.load(f)['planes']
    compared = 0
    for plane in planes:
        with open(os.path.join(folder, plane['file']), 'rb') as f:
            crc = zlib.crc32(f.read())
        if plane['kind'] == 'merged':
            channel = doc['mergedImage']['channels'][plane['channel']]
        else:
            channels = doc['layers'][plane['layer']]['channels']
            if plane['kind'] == 'channel':
                channel = channels[plane['index']]
            else:
                masks = [c for c in channels if c['id'] in (-2, -3)]
                if len(masks) != 1:
                    continue  # which mask channel ended where is psdinfo --planes' own test
                channel = masks[0]
        check(channel['crc32'] == crc, '%s: %s has CRC-32 %08x, --verify says %r' % (path, plane['file'], crc,
                                                                                  channel['crc32']))
        compared += 1
    return compared


def damaged_copies(entry, data):
    """(what, bytes, channel name) for copies of a file that decodes: cut
    inside the last data channel, and one channel's data made hostile."""
    channels = [(layer['index'], c) for layer in entry['layers'] or [] for c in layer['channels']
                if c['stored_length'] > 2 and c['sha256'] is not None and c['compression'] in (0, 1, 2, 3)]
    if not channels:
        return []
    copies = []
    index, last = channels[-1]
    cut = last['data_offset'] + last['stored_length'] // 2
    copies.append(('cut at %d' % cut, data[:cut], 'layer %d channel %d' % (index, last['id'])))
    index, first = channels[0]
    damaged = bytearray(data)
    at = first['data_offset']
    if first['compression'] in (2, 3):
        middle = at + 2 + (first['stored_length'] - 2) // 2
        damaged[middle] ^= 0x55
        what = 'a byte of the zlib stream at %d changed' % middle
    else:
        damaged[at:at + 2] = b'\x00\x02'  # read as ZIP: no zlib header
        what = 'compression code at %d set to ZIP' % at
    copies.append((what, bytes(damaged), 'layer %d channel %d' % (index, first['id'])))
    return copies


def main():
    global emulator
    emulator, psdinfo, corpus, scratch = sys.argv[1:5]
    command = [psdinfo]
    with open(os.path.join(corpus, 'manifest.json'), encoding='utf-8') as f:
        manifest = json.load(f)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    complete = damaged = copies = checksums = 0
    for entry in manifest['files']:
        name = entry['file']
        path = os.path.join(corpus, name)
        want_code, want_named = expected_damage(entry)
        code, doc = verify(command, path)
        check(code == want_code, '%s: --verify exits %d, expected %d' % (name, code, want_code))
        if doc is None:
            continue
        if want_code == 0:
            complete += 1
            check(doc['complete'] and not doc['damagedChannels'], '%s: %r' % (name, doc['damagedChannels']))
            checksums += compare_checksums(command, path, doc, os.path.join(scratch, name + '.planes'))
            with open(path, 'rb') as f:
                data = f.read()
            for what, damaged_bytes, channel in damaged_copies(entry, data):
                copy = os.path.join(scratch, name)
                with open(copy, 'wb') as f:
                    f.write(damaged_bytes)
                code, doc = verify(command, copy)
                check(code == 3, '%s, %s: --verify exits %d' % (name, what, code))
                check(doc is not None and channel in doc['damagedChannels'],
                      '%s, %s: %s not named among %r' % (name, what, channel, doc and doc['damagedChannels']))
                copies += 1
        else:
            damaged += 1
            for channel in want_named:
                check(channel in doc['damagedChannels'], '%s: %s not named among %r' % (name, channel,
                                                                                        doc['damagedChannels']))
            if want_named:
                # The readable report names them too, on its last line.
                code, out = run(command, '--verify', path)
                last = out.strip().split('\n')[-1]
                check(code == 3 and all(channel in last for channel in want_named),
                      '%s: the report ends %r' % (name, last))

    # A file that is not a PSD.
    bad = os.path.join(scratch, 'not-a-psd.psd')
    with open(bad, 'wb') as f:
        f.write(b'NOTAPSD-FILE-AT-ALL-' * 4)
    code, doc = verify(command, bad)
    check(code == 1 and doc is not None and doc['valid'] is False, 'not a PSD: exit %d, %r' % (code, doc))

    for failure in failures:
        print('FAIL: ' + failure)
    print('%d files complete, %d damaged, %d damaged copies, %d checksums compared, %d failure(s)' % (
        complete, damaged, copies, checksums, len(failures)))
    return 1 if failures or complete == 0 or damaged == 0 or copies == 0 or checksums == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
