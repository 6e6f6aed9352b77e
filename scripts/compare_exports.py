#!/usr/bin/env python3
"""Writes the exports and image files of every sample and corpus file with
one kavri-import, or compares two such sets: the check that a change to the
exporters or to the host's image savers keeps what they write.

usage: /usr/bin/python3 scripts/compare_exports.py write KAVRI_IMPORT OUTDIR
       /usr/bin/python3 scripts/compare_exports.py compare BEFORE AFTER

`write` imports a copy of each samples/*.psd and tests/corpus/*.ps[db] once
per import type (--strict, everything else as default) and once more as Flat
with the 32-bit TGA saver for colour and alpha ("Flat-TGA32"), from inside a
scratch folder, so every name in the exports is relative and two runs match,
and keeps OUTDIR/<file>.<type>.json and .glb, and the image files the import
wrote as OUTDIR/<file>.<type>.images/.

`compare` says, file by file, whether the scene JSON is byte for byte the
same, the glTF the same scene, and every image file byte for byte the same.
Differences it expects, and only those:
- the scene JSON's top-level "version", which either may have;
- names that are not UTF-8: U+FFFD in older builds, the bytes escaped as
  \\udc80-\\udcff in newer ones (all read as U+FFFD here);
- the glTF's asset.generator, and its buffers' layout: accessors are compared
  by their bytes and images by their decoded pixels.
Any other difference fails, with the first differing line or key. Exit code 0
when every pair matches.
"""
import glob
import hashlib
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TYPES = ('Sphere', 'Flat', 'DenseMesh')
# Runs beyond the default savers: (label, import type, options).
RUNS = [(kind, kind, []) for kind in TYPES] + [('Flat-TGA32', 'Flat', ['--color-format', 'TGA32(.tga)',
                                                                        '--alpha-format', 'TGA32(.tga)'])]


def documents():
    return sorted(glob.glob(os.path.join(ROOT, 'samples', '*.psd')) +
                  glob.glob(os.path.join(ROOT, 'tests', 'corpus', '*.ps[db]')))


def write(program, outdir):
    os.makedirs(outdir, exist_ok=True)
    for path in documents():
        name = os.path.basename(path)
        for label, kind, options in RUNS:
            work = tempfile.mkdtemp(prefix='kavri_exports_')
            try:
                shutil.copy(path, os.path.join(work, name))
                subprocess.run([os.path.abspath(program), '--strict', '--quiet', '--type', kind] + options +
                               [name, '--gltf', 'scene.glb', '--scene-json', 'scene.json'], cwd=work,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for extension in ('json', 'glb'):
                    produced = os.path.join(work, 'scene.' + extension)
                    if os.path.exists(produced):
                        shutil.copy(produced, os.path.join(outdir, '%s.%s.%s' % (name, label, extension)))
                images = os.path.join(outdir, '%s.%s.images' % (name, label))
                os.makedirs(images, exist_ok=True)
                for produced in os.listdir(work):
                    if produced not in (name, 'scene.glb', 'scene.json'):
                        shutil.copy(os.path.join(work, produced), images)
            finally:
                shutil.rmtree(work)
        print('wrote %s' % name, file=sys.stderr)


ESCAPED_BYTES = re.compile(rb'(\\udc[89a-f][0-9a-f])+')
REPLACEMENTS = re.compile('(\ufffd)+'.encode())
VERSION_LINE = re.compile(rb'^ "version": "[^"]*",\n', re.MULTILINE)


def normalised_scene_json(data):
    """The scene JSON with runs of bytes that were not UTF-8 as one U+FFFD,
    and without its version line."""
    data = VERSION_LINE.sub(b'', data, count=1)
    data = ESCAPED_BYTES.sub('\ufffd'.encode(), data)
    return REPLACEMENTS.sub('\ufffd'.encode(), data)


def glb_chunks(data):
    magic, _, _ = struct.unpack_from('<III', data, 0)
    if magic != 0x46546C67:
        raise ValueError('not a glTF binary')
    offset, chunks = 12, {}
    while offset < len(data):
        length, kind = struct.unpack_from('<II', data, offset)
        chunks[kind] = data[offset + 8:offset + 8 + length]
        offset += 8 + length
    return json.loads(chunks[0x4E4F534A]), chunks.get(0x004E4942, b'')


def decoded_pixels(png):
    from PIL import Image
    image = Image.open(io.BytesIO(png)).convert('RGBA')  # an opaque texture may come without alpha
    return hashlib.sha256(repr(image.size).encode() + image.tobytes()).hexdigest()


def normalised_gltf(data):
    """The glTF's JSON with each buffer view replaced by what it holds (the
    bytes' hash, or for an image its pixels'), without the buffer layout and
    the generator; names as BEFORE wrote them (invalid bytes as U+FFFD)."""
    document, binary = glb_chunks(data)
    views = document.pop('bufferViews', [])

    def view_bytes(index):
        view = views[index]
        start = view.get('byteOffset', 0)
        return binary[start:start + view['byteLength']]

    for accessor in document.get('accessors', []):
        if 'bufferView' in accessor:
            view = views[accessor['bufferView']]
            accessor['bufferView'] = {'sha256': hashlib.sha256(view_bytes(accessor['bufferView'])).hexdigest(),
                                      'target': view.get('target')}
    for image in document.get('images', []):
        if 'bufferView' in image:
            image['bufferView'] = {'pixels': decoded_pixels(view_bytes(image['bufferView']))}
    document.pop('buffers', None)
    document.get('asset', {}).pop('generator', None)
    text = json.dumps(document, sort_keys=True, indent=1, ensure_ascii=False)
    return re.sub('(\ufffd)+', '\ufffd', text)


def first_difference(before, after):
    lines_before, lines_after = before.splitlines(), after.splitlines()
    for number, (a, b) in enumerate(zip(lines_before, lines_after), 1):
        if a != b:
            return 'line %d: %r != %r' % (number, a[:120], b[:120])
    return 'line %d: one ends first' % (min(len(lines_before), len(lines_after)) + 1)


def compare(before_dir, after_dir):
    failures = compared = 0
    for name in sorted(os.listdir(before_dir)):
        before_path, after_path = os.path.join(before_dir, name), os.path.join(after_dir, name)
        if not os.path.exists(after_path):
            print('%s: missing in %s' % (name, after_dir))
            failures += 1
            continue
        if os.path.isdir(before_path):
            before_files, after_files = sorted(os.listdir(before_path)), sorted(os.listdir(after_path))
            compared += 1
            if before_files != after_files:
                print('%s: other image files: %s, then %s' % (name, before_files, after_files))
                failures += 1
            for image in set(before_files) & set(after_files):
                with open(os.path.join(before_path, image), 'rb') as a:
                    first = a.read()
                with open(os.path.join(after_path, image), 'rb') as b:
                    if first != b.read():
                        print('%s: %s differs' % (name, image))
                        failures += 1
            continue
        with open(before_path, 'rb') as f:
            before = f.read()
        with open(after_path, 'rb') as f:
            after = f.read()
        compared += 1
        if name.endswith('.json'):
            a, b = normalised_scene_json(before), normalised_scene_json(after)
            if a != b:
                print('%s: scene JSON differs, %s' % (name, first_difference(a.decode('utf-8', 'replace'),
                                                                              b.decode('utf-8', 'replace'))))
                failures += 1
        else:
            a, b = normalised_gltf(before), normalised_gltf(after)
            if a != b:
                print('%s: glTF differs, %s' % (name, first_difference(a, b)))
                failures += 1
    print('%d exports and image folders compared, %d differ' % (compared, failures))
    return 1 if failures else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == 'write':
        write(sys.argv[2], sys.argv[3])
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == 'compare':
        return compare(sys.argv[2], sys.argv[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main())
