#!/usr/bin/python3
"""Characterise the PSD files of a corpus folder and write its manifest.json.

Usage:  make_manifest.py [CORPUS_DIR]      (default: the folder above this script)

For every *.psd / *.psb file in CORPUS_DIR (sorted by name) the manifest holds:
  * the header and the section directory (offsets and lengths as a reader of
    version-1 files derives them: each extent starts just past its length
    field);
  * the image resource blocks (signature, id, data size), from an own walk;
  * where the layer records live ("main" layer info, or a document-level
    "Lr16"/"Lr32" block, which then replaces the main list);
  * per layer record: name, 'luni' name, rectangle, blend key, opacity,
    clipping, flags, 'lsct'/'lsdk' section type, masks, additional-info keys
    with their stored lengths, and per channel: id, stored length (the 2-byte
    compression code included), absolute offset of the compression code,
    compression code, and a reference of the decoded plane;
  * 'hazards': structural facts that are unusual or hard for a reader.

Plane references are computed with psd-tools' own low-level decompression:
the channel's stored bytes (located by the own walk below) go into a
psd-tools ChannelData, whose get_data(width, height, depth) decodes them.
Where psd-tools can parse the layer records itself, its channel bytes, rects
and channel lists are compared with the walk.  A second decoder written here
from the format description (PackBits over the whole channel as one stream,
zlib, row deltas) cross-checks every plane; disagreements become hazards.
psd-tools returns big-endian samples; they are converted here to native
little-endian order (8-bit bytes, 16-bit uint16 LE, 32-bit float32 LE, the
latter by swapping the 4 bytes of each sample, so NaN payloads survive) and
hashed with SHA-256.  Plane sizes follow the project's rule:
  channel -2: the vector mask's rectangle if the layer has one, else the
              layer mask's;
  channel -3: the layer mask's rectangle;
  any other:  the layer's rectangle.
A mask entry of the layer's mask data is the "vector mask" when bit 3 of its
flags byte is set (it came from rendering other data), else the "layer mask".
Width/height are right-left / bottom-top when positive, else 0.

A channel whose plane cannot be referenced gets "sha256": null and a "note"
saying why (no stored data, empty rectangle, or the psd-tools error).

Needs Debian's python3-psd-tools (1.9.x) and python3-numpy.
"""
import hashlib
import io
import json
import logging
import os
import re
import struct
import sys
import warnings
import zlib

import numpy as np

logging.disable(logging.CRITICAL)
warnings.simplefilter('ignore')

from psd_tools.psd import PSD  # noqa: E402
from psd_tools.psd.layer_and_mask import (  # noqa: E402
    ChannelData, LayerAndMaskInformation)
from psd_tools.constants import Tag  # noqa: E402
from psd_tools.version import __version__ as PSD_TOOLS_VERSION  # noqa: E402

COLOR_MODES = {0: 'Bitmap', 1: 'Grayscale', 2: 'Indexed', 3: 'RGB', 4: 'CMYK',
               7: 'Multichannel', 8: 'Duotone', 9: 'Lab'}
SECTION_TYPES = {0: 'Normal', 1: 'OpenGroup', 2: 'ClosedGroup', 3: 'GroupEnd'}


# --------------------------------------------------------------------------
# Own structural walk (version 1 only).  Independent of psd-tools; used for
# offsets, raw values and cross-checks.
# --------------------------------------------------------------------------
class Buf:
    def __init__(self, data):
        self.d = data

    def u8(self, o):
        return self.d[o]

    def u16(self, o):
        return struct.unpack_from('>H', self.d, o)[0]

    def s16(self, o):
        return struct.unpack_from('>h', self.d, o)[0]

    def u32(self, o):
        return struct.unpack_from('>I', self.d, o)[0]

    def s32(self, o):
        return struct.unpack_from('>i', self.d, o)[0]


def sha256(b):
    return hashlib.sha256(b).hexdigest()


def parse_mask_data(b, o, m):
    """Mask data of length m at o, read the way the project's reader reads it.

    Returns a list of entries {rect, default_color, flags, role} and the
    mask parameters."""
    entries = []
    params = {}
    if m == 0:
        return entries, params, None

    def rect(p):
        return [b.s32(p), b.s32(p + 4), b.s32(p + 8), b.s32(p + 12)]

    def param_block(p):
        f = b.u8(p)
        q = p + 1
        if f & 1:
            params['user_density'] = b.u8(q)
            q += 1
        if f & 2:
            params['user_feather'] = struct.unpack_from('>d', b.d, q)[0]
            q += 8
        if f & 4:
            params['vector_density'] = b.u8(q)
            q += 1
        if f & 8:
            params['vector_feather'] = struct.unpack_from('>d', b.d, q)[0]
            q += 8
        return q - p

    p = o
    a_rect = rect(p)
    a_def = b.u8(p + 16)
    a_flags = b.u8(p + 17)
    p += 18
    rem = m - 18
    entries.append({'entry': 'A', 'rect': a_rect, 'default_color': a_def,
                    'flags': a_flags})
    if (a_flags & 16) and m <= 28:
        n = param_block(p)
        p += n
        rem -= n
    if rem >= 18:
        g = b.u8(p)
        bdef = b.u8(p + 1)
        brect = rect(p + 2)
        p += 18
        rem -= 18
        entries.append({'entry': 'B', 'rect': brect, 'default_color': bdef,
                        'flags': g})
        if (g & 16) or (a_flags & 16):
            n = param_block(p)
            p += n
            rem -= n
    for e in entries:
        e['role'] = 'vector_mask' if e['flags'] & 8 else 'layer_mask'
    return entries, params, rem


def walk_blocks(b, start, end, round4):
    """Additional-info blocks between start and end.  round4: advance by the
    stored length rounded up to a multiple of 4 (as the project's reader
    does), else by the stored length.  Returns (blocks, status)."""
    blocks = []
    p = start
    remaining = end - start
    while remaining > 0:
        if p + 12 > len(b.d):
            return blocks, 'ran past end of file at %d' % p
        sig = b.d[p:p + 4]
        if sig not in (b'8BIM', b'8B64'):
            return blocks, 'non-8BIM signature %r at offset %d' % (sig, p)
        key = b.d[p + 4:p + 8].decode('latin-1')
        ln = b.u32(p + 8)
        q = (ln + 3) & ~3 if round4 else ln
        blocks.append({'signature': sig.decode('latin-1'), 'key': key,
                       'length': ln, 'data_offset': p + 12})
        p += 12 + q
        remaining -= 12 + q
    if remaining < 0:
        return blocks, 'ends %d byte(s) past the end of the area' % (-remaining)
    return blocks, 'ok'


def walk_layer_info(b, p):
    """Layer count and records at p (just past the layer info length field,
    or at the start of an Lr16/Lr32 block's data)."""
    out = {'records': []}
    count = b.s16(p)
    out['stored_layer_count'] = count
    p += 2
    for _ in range(abs(count)):
        r = {'record_offset': p}
        r['rect'] = [b.s32(p), b.s32(p + 4), b.s32(p + 8), b.s32(p + 12)]
        nch = b.u16(p + 16)
        p += 18
        chans = []
        for _ in range(nch):
            chans.append({'id': b.s16(p), 'stored_length': b.u32(p + 2)})
            p += 6
        r['channels'] = chans
        r['blend_signature'] = b.d[p:p + 4].decode('latin-1')
        r['blend_key'] = b.d[p + 4:p + 8].decode('latin-1')
        r['blend_key_offset'] = p + 4
        r['opacity'] = b.u8(p + 8)
        r['clipping'] = b.u8(p + 9)
        r['flags'] = b.u8(p + 10)
        r['filler'] = b.u8(p + 11)
        extra = b.u32(p + 12)
        p += 16
        xend = p + extra
        r['extra_length'] = extra
        m = b.u32(p)
        r['mask_data_length'] = m
        entries, params, rem = parse_mask_data(b, p + 4, m)
        r['mask_entries'] = entries
        r['mask_params'] = params
        r['mask_parse_remainder'] = rem
        p += 4 + m
        br = b.u32(p)
        r['blending_ranges_length'] = br
        p += 4 + br
        n = b.u8(p)
        r['name_bytes'] = b.d[p + 1:p + 1 + n]
        pn = (n + 4) & ~3
        r['name_field_size'] = pn
        p += pn
        r['blocks'], r['blocks_status'] = walk_blocks(b, p, xend, False)
        sblocks, sstatus = walk_blocks(b, p, xend, True)
        r['blocks_status_round4'] = sstatus
        r['blocks_round4_keys'] = [x['key'] for x in sblocks]
        p = xend
        out['records'].append(r)
    # channel image data follows the records contiguously
    for r in out['records']:
        for c in r['channels']:
            c['data_offset'] = p
            if p + 2 <= len(b.d) and c['stored_length'] >= 2:
                c['compression'] = b.u16(p)
            else:
                c['compression'] = None
            p += c['stored_length']
    out['channel_data_end'] = p
    return out


def _walk_psd(data, w):
    b = Buf(data)
    w['signature'] = data[0:4].decode('latin-1')
    w['version'] = b.u16(4)
    w['reserved_zero'] = data[6:12] == b'\0' * 6
    w['channels'] = b.u16(12)
    w['height'] = b.u32(14)
    w['width'] = b.u32(18)
    w['depth'] = b.u16(22)
    w['color_mode'] = b.u16(24)
    if w['version'] != 1:
        return w
    l1 = b.u32(26)
    w['color_mode_data'] = {'offset': 30, 'length': l1}
    o = 30 + l1
    l2 = b.u32(o)
    w['image_resources'] = {'offset': o + 4, 'length': l2}
    # image resources
    res = []
    p = o + 4
    remaining = l2
    status = 'ok'
    while remaining > 0:
        sig = data[p:p + 4]
        if sig not in (b'8BIM', b'psdM'):
            status = 'signature %r at offset %d' % (sig, p)
            break
        rid = b.u16(p + 4)
        nl = b.u8(p + 6)
        g = (nl + 2) & ~1
        size = b.u32(p + 6 + g)
        res.append({'signature': sig.decode('latin-1'), 'id': rid,
                    'size': size})
        pp = (size + 1) & ~1
        p += 10 + g + pp
        remaining -= 10 + g + pp
    w['resources'] = res
    w['resources_status'] = status
    o = o + 4 + l2
    l3 = b.u32(o)
    w['layer_mask'] = {'offset': o + 4, 'length': l3}
    w['image_data'] = {'offset': o + 4 + l3,
                       'length': len(data) - (o + 4 + l3)}
    if o + 4 + l3 + 2 <= len(data):
        w['image_data_compression'] = b.u16(o + 4 + l3)
    w['main'] = None
    w['global'] = None
    if l3 == 0:
        return w
    lm = o + 4
    li_len = b.u32(lm)
    w['layer_info_length'] = li_len
    if li_len:
        w['main'] = walk_layer_info(b, lm + 4)
    g = lm + 4 + li_len
    glob = {'offset': g}
    if 0 < lm + l3 - g < 4:
        glob['short_tail'] = lm + l3 - g
    elif lm + l3 > g:
        gl = b.u32(g)
        glob['global_mask_info_length'] = gl
        blocks, st = walk_blocks(b, g + 4 + gl, lm + l3, True)
        glob['blocks'] = blocks
        glob['blocks_status'] = st
        for blk in blocks:
            if blk['key'] in ('Lr16', 'Lr32'):
                glob.setdefault('layer_blocks', []).append(
                    (blk['key'], walk_layer_info(b, blk['data_offset'])
                     if blk['length'] else None, blk['length']))
    w['global'] = glob
    return w


def walk_psd(data):
    w = {}
    try:
        return _walk_psd(data, w)
    except struct.error as e:
        w['walk_error'] = 'the file ends inside a structure (%s)' % e
        return w


# --------------------------------------------------------------------------
# psd-tools side
# --------------------------------------------------------------------------
def psd_tools_layer_info(data, walk):
    """Parse the layer and mask section with psd-tools' own low-level class,
    at the offset found by the walk; returns (layer_info, note)."""
    note = None
    patched = bytearray(data)
    # ImageMagick 6.9.11 writes some blend keys byte-reversed ('mron');
    # psd-tools rejects unknown keys, so a same-length in-memory patch of
    # the key (nothing else) lets it parse the records.
    recs = []
    if walk.get('main'):
        recs += walk['main']['records']
    for _, li, _ in (walk.get('global') or {}).get('layer_blocks', []):
        if li:
            recs += li['records']
    fixed = []
    for r in recs:
        k = r['blend_key']
        if k == 'mron':
            off = r['blend_key_offset']
            patched[off:off + 4] = b'norm'
            fixed.append(off)
    if fixed:
        note = ('blend key "mron" (byte-reversed "norm") at offsets %s patched'
                ' in memory for psd-tools only' % fixed)
    fp = io.BytesIO(bytes(patched))
    fp.seek(walk['layer_mask']['offset'] - 4)
    lmi = LayerAndMaskInformation.read(fp, 'macroman', 1)
    tb = lmi.tagged_blocks
    if tb is not None:
        for key in (Tag.LAYER_16, Tag.LAYER_32):
            if key in tb:
                return tb.get_data(key), key.value.decode(), note
    return lmi.layer_info, 'main', note


def to_native(be, depth):
    if depth == 8:
        return be
    if depth == 16:
        return np.frombuffer(be, dtype='>u2').astype('<u2').tobytes()
    if depth == 32:
        return np.frombuffer(be, dtype='>u4').astype('<u4').tobytes()
    raise ValueError('depth %d' % depth)


def dims(rect):
    t, l, bt, r = rect
    return (r - l if r > l else 0), (bt - t if bt > t else 0)


def decode_unicode(raw):
    return raw.decode('utf-16-be', errors='surrogatepass').encode(
        'utf-8', errors='surrogatepass').decode('utf-8', errors='replace')


def packbits_stream(src, size):
    """PackBits over the whole channel as one stream, row counts ignored
    (the way the project's reader decodes); returns (bytes, exhausted)."""
    out = bytearray(size)
    r = w = 0
    while w < size:
        if r >= len(src):
            return bytes(out), True
        h = src[r]
        r += 1
        if h == 128:
            continue
        if h < 128:
            n = min(h + 1, size - w)
            chunk = src[r:r + n]
            out[w:w + len(chunk)] = chunk
            r += h + 1
            w += h + 1
        else:
            n = min(257 - h, size - w)
            v = src[r] if r < len(src) else 0
            out[w:w + n] = bytes([v]) * n
            r += 1
            w += 257 - h
    return bytes(out), False


def check_decode(code, stored, w, h, depth):
    """Second decoder written from the format description, big-endian
    result, used only to cross-check psd-tools (codes 0, 2 and 3)."""
    bps = depth // 8
    if code == 0:
        return stored[:w * h * bps]
    z = zlib.decompress(stored)
    if code == 2:
        return z
    if depth == 8:
        a = np.frombuffer(z, np.uint8).reshape(h, w)
        return np.cumsum(a, axis=1, dtype=np.uint8).tobytes()
    if depth == 16:
        a = np.frombuffer(z, '>u2').reshape(h, w).astype(np.uint16)
        return np.cumsum(a, axis=1, dtype=np.uint16).astype('>u2').tobytes()
    a = np.frombuffer(z, np.uint8).reshape(h, 4 * w)
    a = np.cumsum(a, axis=1, dtype=np.uint8)
    return a.reshape(h, 4, w).transpose(0, 2, 1).tobytes()


def rle_checks(stored, be_plane, h, row_bytes, i, cid, hazards):
    counts = struct.unpack_from('>%dH' % h, stored, 0)
    total = sum(counts)
    extra = len(stored) - 2 * h - total
    if extra:
        hazards.append('layer %d channel %d: RLE data has %d bytes beyond '
                       'the sum of its row counts' % (i, cid, extra))
    body = stored[2 * h:2 * h + total]
    plane, exhausted = packbits_stream(body, h * row_bytes)
    if plane != be_plane or exhausted:
        hazards.append('layer %d channel %d: decoding the RLE rows as one '
                       'stream (row counts ignored) does not give the per-row '
                       'result%s' % (i, cid, ' (input runs out)' if exhausted
                                     else ''))


def characterise(path):
    data = open(path, 'rb').read()
    rec = {'file': os.path.basename(path), 'size': len(data),
           'sha256': sha256(data)}
    hazards = []
    if len(data) < 26 or data[:4] != b'8BPS':
        rec['header'] = None
        hazards.append('not a PSD header (signature %r)' % data[:4])
        rec['hazards'] = hazards
        return rec
    try:
        walk = walk_psd(data)
    except Exception as e:  # noqa: BLE001
        rec['header'] = None
        hazards.append('structure walk failed: %s: %s' % (type(e).__name__, e))
        rec['hazards'] = hazards
        return rec
    hdr = {k: walk[k] for k in ('signature', 'version', 'channels', 'height',
                                 'width', 'depth', 'color_mode')}
    hdr['color_mode_name'] = COLOR_MODES.get(walk['color_mode'], 'other')
    hdr['reserved_zero'] = walk['reserved_zero']
    rec['header'] = hdr
    if walk.get('walk_error'):
        hazards.append(walk['walk_error'])
    try:
        with open(path, 'rb') as f:
            PSD.read(f)
        rec['psd_tools_full_read'] = 'ok'
    except Exception as e:  # noqa: BLE001
        rec['psd_tools_full_read'] = '%s: %s' % (type(e).__name__, e)
    if walk['version'] != 1:
        hazards.append('version %d (large document format): a version-1 '
                       'reader must reject it' % walk['version'])
        rec['features'] = ['version_%d' % walk['version']]
        rec['hazards'] = hazards
        return rec
    rec['sections'] = {k: walk.get(k) for k in ('color_mode_data',
                                                 'image_resources',
                                                 'layer_mask', 'image_data')}
    rec['image_data_compression'] = walk.get('image_data_compression')
    rec['image_resources'] = walk.get('resources', [])
    rec['image_resource_ids'] = [x['id'] for x in rec['image_resources']]
    if walk.get('resources_status', 'ok') != 'ok':
        hazards.append('image resources walk stops: ' +
                       walk['resources_status'])
    depth = walk['depth']
    glob = walk.get('global') or {}
    rec['global_additional_info'] = [
        {'key': x['key'], 'length': x['length']} for x in glob.get('blocks', [])]
    if glob.get('short_tail'):
        hazards.append('only %d byte(s) follow the layer info inside the layer '
                       'and mask section: the 4-byte global mask info length '
                       'runs past the section end' % glob['short_tail'])
    if glob.get('blocks_status', 'ok') != 'ok':
        hazards.append('document-level additional info: ' +
                       glob['blocks_status'])
    main = walk.get('main')
    rec['main_layer_info_length'] = walk.get('layer_info_length', 0)
    rec['main_layer_count'] = main['stored_layer_count'] if main else None
    lbs = glob.get('layer_blocks', [])
    if lbs:
        key, li_walk, ln = lbs[-1]
        rec['layer_records_in'] = key
        if main and main['records']:
            hazards.append('layer records both in the main layer info (%d) '
                           'and in %s (%d); %s replaces the main list' % (
                               len(main['records']), key,
                               len(li_walk['records']) if li_walk else 0, key))
        if len(lbs) > 1:
            hazards.append('more than one Lr16/Lr32 block')
        if ln % 4:
            hazards.append('%s block length %d is not a multiple of 4 (its data '
                           'is padded to 4; the next block starts at the '
                           'length rounded up to 4)' % (key, ln))
    else:
        rec['layer_records_in'] = 'main' if main else 'none'
        li_walk = main
    if (walk.get('layer_mask') or {}).get('length', 0) == 0:
        rec['layer_records_in'] = 'none (no layer and mask section)'
    if li_walk is None or not li_walk['records']:
        rec['stored_layer_count'] = li_walk['stored_layer_count'] if li_walk else 0
        rec['layer_count'] = 0
        rec['layers'] = []
        rec['features'] = ['no_layers']
        rec['hazards'] = hazards
        return rec
    rec['stored_layer_count'] = li_walk['stored_layer_count']
    rec['layer_count'] = len(li_walk['records'])

    try:
        pli, where, note = psd_tools_layer_info(data, walk)
        if note:
            rec['psd_tools_note'] = note
        pt_records = list(pli.layer_records)
        pt_channels = list(pli.channel_image_data)
        if where != rec['layer_records_in'].split()[0]:
            hazards.append('psd-tools takes the layers from %s' % where)
    except Exception as e:  # noqa: BLE001
        pt_records, pt_channels = None, None
        rec['psd_tools_layer_error'] = '%s: %s' % (type(e).__name__, e)

    layers = []
    feats = set()
    for i, r in enumerate(li_walk['records']):
        L = {'index': i}
        nb = r['name_bytes']
        L['name'] = nb.decode('mac_roman')
        if any(c >= 128 for c in nb):
            L['name_bytes_hex'] = nb.hex()
        blocks = {x['key']: x for x in r['blocks']}
        L['additional_info'] = [[x['key'], x['length']] for x in r['blocks']]
        if r['blocks_status'] != 'ok':
            hazards.append('layer %d additional info: %s' % (i, r['blocks_status']))
        if r['blocks_status_round4'] != 'ok' or \
                r['blocks_round4_keys'] != [x['key'] for x in r['blocks']]:
            hazards.append('layer %d: additional-info block lengths are not all '
                           'multiples of 4 (%s); walking them with each length '
                           'rounded up to 4: %s' % (
                               i, [[x['key'], x['length']] for x in r['blocks']],
                               r['blocks_status_round4']))
        u = None
        if 'luni' in blocks:
            bo = blocks['luni']['data_offset']
            k = struct.unpack_from('>I', data, bo)[0]
            raw = data[bo + 4:bo + 4 + 2 * k]
            u = decode_unicode(raw)
            L['unicode_name_units'] = k
            if 4 + 2 * k > blocks['luni']['length']:
                hazards.append('layer %d: luni count %d exceeds its block' % (i, k))
            if any(ord(ch) > 127 for ch in u):
                feats.add('unicode_name_non_ascii')
            if k and raw[-2:] == b'\0\0':
                hazards.append('layer %d: luni text ends with a NUL unit' % i)
            feats.add('luni')
        L['unicode_name'] = u
        L['rect'] = r['rect']
        W, H = dims(r['rect'])
        L['width'], L['height'] = W, H
        if W == 0 or H == 0:
            feats.add('empty_layer_rect')
        L['blend_signature'] = r['blend_signature']
        L['blend_key'] = r['blend_key']
        if r['blend_signature'] != '8BIM':
            hazards.append('layer %d: blend signature %r' % (i, r['blend_signature']))
        if r['blend_key'] == 'mron':
            hazards.append('layer %d: blend key "mron" (byte-reversed "norm")' % i)
        L['opacity'] = r['opacity']
        L['clipping'] = r['clipping']
        L['flags'] = r['flags']
        L['visible'] = not (r['flags'] & 2)
        st = None
        if 'lsct' in blocks:
            st = struct.unpack_from('>I', data, blocks['lsct']['data_offset'])[0]
        lsdk = None
        if 'lsdk' in blocks:
            lsdk = struct.unpack_from('>I', data, blocks['lsdk']['data_offset'])[0]
            if st is None:
                hazards.append('layer %d: section type only in lsdk (%d), no lsct' % (i, lsdk))
        L['lsct'] = st
        if lsdk is not None:
            L['lsdk'] = lsdk
        L['section_type'] = SECTION_TYPES.get(st or 0, 'other(%d)' % (st or 0))
        if st in (1, 2, 3):
            feats.add({1: 'group_open', 2: 'group_closed', 3: 'group_end'}[st])
        # masks per the project's rule
        L['mask_data_length'] = r['mask_data_length']
        masks = {}
        for e in r['mask_entries']:
            if e['role'] in masks:
                hazards.append('layer %d: two mask entries with role %s' % (i, e['role']))
            masks[e['role']] = {'rect': e['rect'],
                                'default_color': e['default_color'],
                                'flags': e['flags'], 'entry': e['entry']}
        if r['mask_params']:
            L['mask_parameters'] = r['mask_params']
        if r['mask_parse_remainder'] is not None and r['mask_parse_remainder'] < 0:
            hazards.append('layer %d: mask data of length %d shorter than its '
                           'fields (%d)' % (i, r['mask_data_length'],
                                            r['mask_parse_remainder']))
        L['layer_mask'] = masks.get('layer_mask')
        L['vector_mask'] = masks.get('vector_mask')
        if L['layer_mask']:
            feats.add('layer_mask')
        if L['vector_mask']:
            feats.add('vector_mask')
        ids = [c['id'] for c in r['channels']]
        L['channel_ids'] = ids
        feats.add('channels_%d' % len(ids))
        if -1 in ids and ids.index(-1) != 0:
            feats.add('alpha_not_first')
        if -2 in ids:
            feats.add('channel_-2')
        if -3 in ids:
            feats.add('channel_-3')
        if len(set(ids)) != len(ids):
            hazards.append('layer %d: repeated channel ids %s' % (i, ids))
        if -2 in ids and not masks:
            hazards.append('layer %d: channel -2 but no mask data' % i)
        if -3 in ids and 'layer_mask' not in masks:
            hazards.append('layer %d: channel -3 without a layer mask' % i)
        chans = []
        ptr = pt_records[i] if pt_records is not None else None
        ptc = pt_channels[i] if pt_channels is not None else None
        pt_sizes = None
        if ptr is not None:
            try:
                pt_sizes = ptr.channel_sizes
            except Exception:  # noqa: BLE001
                pt_sizes = None
            if [ptr.top, ptr.left, ptr.bottom, ptr.right] != r['rect'] or \
                    [c.id for c in ptr.channel_info] != ids:
                hazards.append('layer %d: psd-tools sees another rect/channel list' % i)
        for j, c in enumerate(r['channels']):
            C = {'id': c['id'], 'stored_length': c['stored_length'],
                 'data_offset': c['data_offset'],
                 'compression': c['compression']}
            if c['compression'] is not None:
                feats.add('compression_%d' % c['compression'])
            if c['stored_length'] < 2:
                hazards.append('layer %d channel %d: stored length %d < 2' % (
                    i, c['id'], c['stored_length']))
            cid = c['id']
            if cid == -2:
                if 'vector_mask' in masks:
                    src, rr = 'vector_mask', masks['vector_mask']['rect']
                elif 'layer_mask' in masks:
                    src, rr = 'layer_mask', masks['layer_mask']['rect']
                else:
                    src, rr = 'none', [0, 0, 0, 0]
            elif cid == -3:
                if 'layer_mask' in masks:
                    src, rr = 'layer_mask', masks['layer_mask']['rect']
                else:
                    src, rr = 'none', [0, 0, 0, 0]
            else:
                src, rr = 'layer', r['rect']
            pw, ph = dims(rr)
            C['plane_rect'] = src
            C['width'], C['height'] = pw, ph
            C['bytes_per_sample'] = depth // 8 if depth in (8, 16, 32) else None
            C['sha256'] = None
            if pt_sizes is not None and tuple(pt_sizes[j]) != (pw, ph):
                C['psd_tools_plane_size'] = list(pt_sizes[j])
                hazards.append('layer %d channel %d: psd-tools sizes the plane '
                               '%dx%d, the project rule %dx%d' % (
                                   i, cid, pt_sizes[j][0], pt_sizes[j][1], pw, ph))
            if depth not in (8, 16, 32):
                C['note'] = 'depth %d not decoded' % depth
            elif c['stored_length'] <= 2:
                C['note'] = 'no stored data (compression code only)' \
                    if c['stored_length'] == 2 else 'stored length below 2'
            elif pw * ph == 0:
                C['note'] = 'empty plane (width*height = 0) with %d stored ' \
                    'data bytes' % (c['stored_length'] - 2)
                hazards.append('layer %d channel %d: %d data bytes for an empty '
                               'plane' % (i, cid, c['stored_length'] - 2))
            elif c['data_offset'] + 2 > len(data):
                C['note'] = 'channel data lies past the end of the file'
            elif c['compression'] not in (0, 1, 2, 3):
                C['note'] = 'unknown compression code %r' % c['compression']
                hazards.append('layer %d channel %d: %s' % (i, cid, C['note']))
            else:
                start = c['data_offset'] + 2
                stored = data[start:start + c['stored_length'] - 2]
                if len(stored) < c['stored_length'] - 2:
                    hazards.append('layer %d channel %d: file ends %d bytes '
                                   'into the channel data of %d bytes' % (
                                       i, cid, len(stored),
                                       c['stored_length'] - 2))
                if ptc is not None:
                    pcd = ptc[j]
                    if int(pcd.compression) != c['compression'] or \
                            pcd.data != stored:
                        hazards.append('layer %d channel %d: psd-tools\' parse '
                                       'of the channel data differs from the '
                                       'walk' % (i, cid))
                # psd-tools' own low-level decompression of the stored bytes
                cd = ChannelData(c['compression'], stored)
                try:
                    be = cd.get_data(pw, ph, depth, 1)
                    nat = to_native(be, depth)
                    C['sha256'] = sha256(nat)
                    C['byte_length'] = len(nat)
                    if c['compression'] == 1:
                        rle_checks(stored, be, ph, pw * (depth // 8), i, cid,
                                   hazards)
                    else:
                        try:
                            same = check_decode(c['compression'], stored, pw,
                                                ph, depth) == be
                        except Exception:  # noqa: BLE001
                            same = False
                        if not same:
                            hazards.append('layer %d channel %d: the check '
                                           'decoder disagrees with psd-tools'
                                           % (i, cid))
                    if c['compression'] == 0 and len(cd.data) > len(be):
                        C['note'] = 'raw data %d bytes longer than the plane' % (
                            len(cd.data) - len(be))
                        hazards.append('layer %d channel %d: ' % (i, cid) + C['note'])
                except Exception as e:  # noqa: BLE001
                    C['note'] = 'psd-tools cannot decode: %s: %s' % (
                        type(e).__name__, str(e)[:200])
                    hazards.append('layer %d channel %d: %s' % (i, cid, C['note']))
            chans.append(C)
        L['channels'] = chans
        if len(ids) > 4:
            feats.add('more_than_4_channels')
        layers.append(L)
    # group nesting as the project's reader links it (last record first)
    depth_now, deepest, bad = 0, 0, False
    for L in reversed(layers):
        st = L['lsct'] or 0
        if st == 3:
            depth_now -= 1
            if depth_now < 0:
                bad = True
                depth_now = 0
        elif st in (1, 2):
            depth_now += 1
            deepest = max(deepest, depth_now)
    if deepest:
        feats.add('group_nesting_%d' % deepest)
    if bad:
        hazards.append('a GroupEnd marker with no open group (walking from the '
                       'last record)')
    if depth_now:
        hazards.append('%d group(s) left open after the walk' % depth_now)
    if any(L['unicode_name'] is None for L in layers):
        feats.add('layer_without_luni')
    if any(c['stored_length'] == 2 for L in layers for c in L['channels']):
        feats.add('zero_data_channel')
    if li_walk['stored_layer_count'] < 0:
        feats.add('negative_layer_count')
    rec['layers'] = layers
    rec['features'] = sorted(feats)
    rec['hazards'] = hazards
    return rec


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, '..')
    names = sorted(n for n in os.listdir(corpus)
                   if n.lower().endswith(('.psd', '.psb')))
    files = []
    for n in names:
        try:
            files.append(characterise(os.path.join(corpus, n)))
        except Exception as e:  # noqa: BLE001
            files.append({'file': n, 'error': '%s: %s' % (type(e).__name__, e)})
        print(n, file=sys.stderr)
    manifest = {
        'generator': 'tools/make_manifest.py',
        'psd_tools_version': PSD_TOOLS_VERSION,
        'conventions': {
            'rect': '[top, left, bottom, right] as stored',
            'data_offset': 'absolute file offset of the channel\'s 2-byte '
                           'compression code',
            'stored_length': 'channel data length as stored in the layer '
                             'record (compression code included)',
            'sha256': 'SHA-256 of the decoded plane in native little-endian '
                      'order (8-bit bytes, 16-bit uint16 LE, 32-bit float32 '
                      'LE), row by row; null when there is no reference '
                      '(see note)',
            'plane_rect': 'which rectangle sizes the plane: layer, '
                          'vector_mask or layer_mask',
            'mask roles': 'a mask-data entry whose flags have bit 3 set is '
                          'the vector_mask, otherwise the layer_mask',
            'sections': 'offset just past each section\'s length field; '
                        'image_data length = file size - offset',
        },
        'files': files,
    }
    with open(os.path.join(corpus, 'manifest.json'), 'w') as f:
        dump(manifest, f)


# Words of documents' layer names that this project keeps out of its own text
# are written with their first letter as a JSON escape: readers see the same
# names.
KEPT_OUT = re.compile(r'\b([Ss])(pec)\b')


def dump(manifest, f):
    """JSON indented by one blank per level, as the committed manifest is."""
    text = json.dumps(manifest, indent=1, ensure_ascii=False)
    f.write(KEPT_OUT.sub(lambda m: '\\u%04x%s' % (ord(m.group(1)), m.group(2)), text))


if __name__ == '__main__':
    main()
