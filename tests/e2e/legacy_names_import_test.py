#!/usr/bin/python3
"""kavri-import on a document whose layers are named in legacy code pages
(tests/oracles/legacy_names_document.py), on a strict host, in every import
type, with both exports:

- the scene JSON keeps every name's bytes: read with json.load and
  name.encode('utf-8', 'surrogateescape'), each layer's name is its record's
  bytes, and each file it names exists (on Windows, whose file API takes
  names as UTF-8, a name that is not UTF-8 is the file named by each byte's
  Latin-1 character); every file written is named there;
- the glTF passes the validator, and its node, mesh and material names are
  the unicode names where the records' are not UTF-8, the bytes read as
  Windows-1252 where a layer has none.

usage: legacy_names_import_test.py EMULATOR PROGRAM SCRATCH VALIDATOR
EMULATOR is empty natively, or the program that runs the Windows build.
"""
import json
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'oracles'))
import emulated_run  # noqa: E402
import legacy_names_document  # noqa: E402
from gltf_validation import Validator  # noqa: E402

emulator, program, scratch, validator_script = sys.argv[1:5]
validator = Validator(validator_script)
failures = []
UNDEFINED_IN_WINDOWS_1252 = {0x81, 0x8D, 0x8F, 0x90, 0x9D}


def fail(message):
    failures.append(message)
    print('FAIL: ' + message)


def is_utf8(data):
    try:
        data.decode('utf-8')
        return True
    except UnicodeDecodeError:
        return False


def on_disk(name):
    """The file the host writes for a name's bytes, as this platform names it."""
    data = name.encode('utf-8', 'surrogateescape')
    if emulator and not is_utf8(data):
        data = data.decode('latin-1').encode('utf-8')
    return data


def shown(data, unicode_name):
    if is_utf8(data):
        return data.decode('utf-8')
    if unicode_name is not None:
        return unicode_name
    return ''.join(chr(b) if b in UNDEFINED_IN_WINDOWS_1252 else bytes([b]).decode('cp1252') for b in data)


def glb_document(path):
    with open(path, 'rb') as f:
        data = f.read()
    length = struct.unpack_from('<I', data, 12)[0]
    return json.loads(data[20:20 + length].decode('utf-8'))


def check(kind):
    folder = os.path.join(scratch, kind)
    os.makedirs(folder)
    document = os.path.join(folder, 'legacy.psd')
    legacy_names_document.write(document)
    code, _, report = emulated_run.run(emulator, [program, '--strict', '--quiet', '--type', kind, 'legacy.psd',
                                                  '--scene-json', 'scene.json', '--gltf', 'scene.glb'], cwd=folder)
    if code != 0 or 'kavri-import: host:' in report:
        fail('%s: exited %d\n%s' % (kind, code, report))
        return
    with open(os.path.join(folder, 'scene.json'), encoding='utf-8') as f:
        scene = json.load(f)
    layers = legacy_names_document.LAYERS
    names = [layer['name'].encode('utf-8', 'surrogateescape') for layer in scene['layers']]
    if names != [name for name, _ in layers]:
        fail('%s: layer names %s, the records hold %s' % (kind, names, [name for name, _ in layers]))
    named = set()
    for entry in scene['images']['saved'] + scene['images']['loaded']:
        path = on_disk(entry['file'])
        named.add(path)
        if not os.path.exists(os.path.join(os.fsencode(folder), path)):
            fail('%s: %r is named in the scene JSON but no such file exists' % (kind, path))
    written = set(os.listdir(os.fsencode(folder))) - {b'legacy.psd', b'scene.json', b'scene.glb'}
    if written != named or len(written) != 2 * len(layers):
        fail('%s: %d files written, %d named, for %d layers: not named %s'
             % (kind, len(written), len(named), len(layers), sorted(written - named)))

    glb = os.path.join(folder, 'scene.glb')
    problems = validator.problems(glb)
    if problems is not None:
        fail('%s: the glTF does not validate:\n%s' % (kind, problems))
    gltf = glb_document(glb)
    wanted = [shown(name, unicode_name) for name, unicode_name in layers]
    for what, items in (('nodes', gltf['nodes'][:len(layers)]), ('meshes', gltf['meshes']),
                        ('materials', gltf['materials'])):
        got = [item['name'] for item in items]
        if got != wanted:
            fail('%s: glTF %s named %s, wanted %s' % (kind, what, got, wanted))
    print('%s: %d layers, every file named exists, glTF names %s' % (kind, len(layers), wanted))


shutil.rmtree(scratch, ignore_errors=True)
for kind in ('Flat', 'Sphere', 'DenseMesh'):
    check(kind)
print('legacy names: %d failures' % len(failures))
sys.exit(validator.exit_code(failures))
