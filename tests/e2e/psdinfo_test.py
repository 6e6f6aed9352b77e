#!/usr/bin/python3
"""psdinfo on real files: `psdinfo --json` agrees with the corpus manifest for
every file, the readable report names the layers, and every row of the exit
code table holds in every mode (0 clean, 1 not a PSD document, 2 usage errors
and failures to start, 3 damaged or cut short, said in words), errors on
standard error.

Usage: psdinfo_test.py CORPUS_DIR SCRATCH_DIR EMULATOR... PSDINFO
(EMULATOR is empty, or the program that runs the Windows build.)
"""
import json
import os
import re
import subprocess
import sys

SIGNATURE_MESSAGE = '***ERROR*** [PsdExtract] File seems to be corrupt, signature does not match "8BPS".'
VERSION_MESSAGE = '***ERROR*** [PsdExtract] File seems to be corrupt, version does not match 1.'
SECTION_TYPES = {'Normal': 0, 'OpenGroup': 1, 'ClosedGroup': 2, 'GroupEnd': 3}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(command, path, *options):
    done = subprocess.run(command + list(options) + [path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.returncode, done.stdout.decode('utf-8', 'replace').replace('\r', ''), done.stderr.decode(
        'utf-8', 'replace')


def name_bytes(layer):
    if 'name_bytes_hex' in layer:
        return layer['name_bytes_hex']
    return layer['name'].encode('mac_roman').hex()


def compare_mask(got, want, density, feather, where):
    if want is None:
        check(got is None, '%s: unexpected mask %r' % (where, got))
        return
    if got is None:
        failures.append('%s: mask missing' % where)
        return
    check([got['top'], got['left'], got['bottom'], got['right']] == want['rect'], '%s: rect %r' % (where, got))
    check(got['defaultColor'] == want['default_color'], '%s: default colour' % where)
    check(got['density'] == density and abs(got['feather'] - feather) < 1e-9, '%s: parameters %r' % (where, got))


def cut_short(entry):
    """Whether the manifest shows the document ending before its sections or
    records do: a structure or a channel's data the file ends inside, or raw
    merged image data shorter than its samples."""
    if any(h.startswith('the file ends inside') or ': file ends' in h for h in entry['hazards']):
        return True
    image, header = entry['sections']['image_data'], entry['header']
    if image['length'] < 2:
        return True
    row = (header['width'] * header['depth'] + 7) // 8
    return entry.get('image_data_compression') == 0 and image['length'] - 2 < row * header['height'] * header['channels']


def compare_file(command, corpus, entry):
    name = entry['file']
    code, out, err = run(command, os.path.join(corpus, name), '--json')
    where = name
    if entry['header']['version'] != 1:
        check(code == 1, '%s: exit %d, expected 1' % (where, code))
        check(VERSION_MESSAGE in err, '%s: the version message is missing from standard error' % where)
        doc = json.loads(out)
        check(VERSION_MESSAGE in doc['diagnostics'], '%s: diagnostics %r' % (where, doc['diagnostics']))
        return
    damaged = cut_short(entry)
    check(code == (3 if damaged else 0), '%s: exit %d' % (where, code))
    try:
        doc = json.loads(out)
    except ValueError as e:
        failures.append('%s: output is not one JSON document: %s' % (where, e))
        return
    check(doc['damaged'] == damaged and bool(doc['problems']) == damaged, '%s: problems %r' % (where, doc['problems']))
    image = doc['sections']['imageDataExtent']
    check(image['length'] == (entry['sections']['image_data']['length'] if entry['size'] >= image['offset'] else None),
          '%s: image data %r' % (where, image))
    header = entry['header']
    check(doc['header']['width'] == header['width'] and doc['header']['height'] == header['height'] and
          doc['header']['channelCount'] == header['channels'] and doc['header']['depth'] == header['depth'] and
          doc['header']['colorMode'] == header['color_mode'], '%s: header %r' % (where, doc['header']))
    for mine, theirs in (('colorModeDataExtent', 'color_mode_data'), ('imageResourcesExtent', 'image_resources'),
                         ('layerMaskExtent', 'layer_mask')):
        check(doc['sections'][mine] == entry['sections'][theirs], '%s: %s' % (where, mine))
    check([b['id'] for b in doc['imageResources']['blocks']] == entry['image_resource_ids'],
          '%s: resource ids' % where)
    check([b['dataSize'] for b in doc['imageResources']['blocks']] == [r['size'] for r in entry['image_resources']],
          '%s: resource sizes' % where)

    layers = entry['layers']
    section = doc['layerMaskSection']
    if section is None:
        check(not layers, '%s: no layer section, but the manifest has layers' % where)
        return
    if name == 'derived__2layers_cut200.psd':
        return  # cut inside its records, where the other tools read nothing
    records = section['layerRecords']
    check(len(records) == len(layers), '%s: %d records, manifest %d' % (where, len(records), len(layers)))
    check(section['firstAlphaIsTransparency'] == (entry['stored_layer_count'] < 0), '%s: transparency flag' % where)
    for got, want in zip(records, layers):
        at = '%s layer %d' % (where, want['index'])
        check(got['index'] == want['index'], at + ': index')
        check(got['nameBytes'] == name_bytes(want), at + ': name %r' % got['name'])
        check(got['unicodeName'] == want['unicode_name'], at + ': unicode name %r' % got['unicodeName'])
        check([got['top'], got['left'], got['bottom'], got['right']] == want['rect'], at + ': rect')
        check(got['blendModeKey'] == want['blend_key'], at + ': blend key')
        check(got['opacity'] == want['opacity'] and got['clipping'] == want['clipping'] and
              got['visible'] == want['visible'], at + ': opacity, clipping, visibility')
        check(got['sectionType'] == (want['lsct'] or 0) and got['sectionTypeName'] == want['section_type'],
              at + ': section type %r' % got['sectionType'])
        mine = [(c['id'], c['dataLength'], c['dataOffset'], c['compression']) for c in got['channelRecords']]
        theirs = [(c['id'], c['stored_length'], c['data_offset'],
                   c['compression'] if c['data_offset'] + 2 <= entry['size'] else None) for c in want['channels']]
        check(mine == theirs, at + ': channels %r, manifest %r' % (mine, theirs))
        parameters = want.get('mask_parameters') or {}
        compare_mask(got['layerMask'], want['layer_mask'], parameters.get('user_density', 0),
                     parameters.get('user_feather', 0.0), at + ' layer mask')
        compare_mask(got['vectorMask'], want['vector_mask'], parameters.get('vector_density', 0),
                     parameters.get('vector_feather', 0.0), at + ' vector mask')
        if got['group'] is not None:
            check(records[got['group']]['sectionType'] in (1, 2), at + ': group is not a group record')


def exit_code_table(command, corpus, scratch, not_psd):
    """Each row of the exit code table, in each mode it applies to: the code,
    and the words on the stream that carries them (the outcome on the last
    line). A document cut short says where the file ends, never a length
    wrapped below zero."""
    sample = open(os.path.join(corpus, '..', '..', 'samples', 'landscape.psd'), 'rb').read()
    half = os.path.join(scratch, 'landscape half.psd')
    with open(half, 'wb') as f:
        f.write(sample[:len(sample) // 2])
    empty = os.path.join(scratch, 'empty.psd')
    open(empty, 'wb').close()
    clean = os.path.join(corpus, 'psdtools__2layers.psd')
    a_file = os.path.join(scratch, 'a file')
    open(a_file, 'wb').close()
    ends = 'the file ends at byte %d' % (len(sample) // 2)
    rows = [
        # (what, arguments, exit code, stream, text on its last line)
        ('clean', [clean], 0, 'out', 'lie whole in the file'),
        ('clean, --verify', ['--verify', clean], 0, 'out', 'every channel decoded completely'),
        ('clean, --planes', ['--planes', os.path.join(scratch, 'planes'), clean], 0, 'out', 'lie whole'),
        ('not a PSD', [not_psd], 1, 'err', 'is not a PSD document the reader reads'),
        ('not a PSD, --verify', ['--verify', not_psd], 1, 'err', 'is not a PSD document the reader reads'),
        ('empty', [empty], 1, 'err', 'is empty: not a PSD document'),
        ('empty, --json', ['--json', empty], 1, 'err', 'is empty: not a PSD document'),
        ('no file', [], 2, 'err', 'psdinfo --help'),
        ('unknown option', ['--no-such-option', clean], 2, 'err', 'psdinfo --help'),
        ('option without its value', [clean, '--planes'], 2, 'err', 'psdinfo --help'),
        ('--verify with --planes', ['--verify', '--planes', scratch, clean], 2, 'err', 'psdinfo --help'),
        ('no such file', [os.path.join(scratch, 'nothere.psd')], 2, 'err', 'nothere.psd: no such file'),
        ('a folder', [scratch], 2, 'err', 'a folder, not a file'),
        ('a folder, --verify', ['--verify', scratch], 2, 'err', 'a folder, not a file'),
        ('--planes folder that cannot be made', ['--planes', os.path.join(a_file, 'planes'), clean], 2, 'err',
         'cannot create'),
        ('cut short', [half], 3, 'out', 'damaged or cut short: ' + ends),
        ('cut short, --json', ['--json', half], 3, 'json', ends),
        ('cut short, --verify', ['--verify', half], 3, 'out', 'did not decode completely'),
        ('cut short, --planes', ['--planes', os.path.join(scratch, 'half planes'), half], 3, 'out', ends),
    ]
    for what, arguments, want, stream, text in rows:
        done = subprocess.run(command + arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = done.stdout.decode('utf-8', 'replace').replace('\r', '')
        err = done.stderr.decode('utf-8', 'replace').replace('\r', '')
        check(done.returncode == want, '%s: exit %d, expected %d\n%s%s' % (what, done.returncode, want, out[-300:], err))
        if stream == 'json':
            problems = json.loads(out)['problems']
            check(problems and problems[0].startswith(text), '%s: problems %r' % (what, problems))
        else:
            lines = (out if stream == 'out' else err).strip().split('\n')
            check(text in lines[-1], '%s: the last line on standard %s is %r' % (what, 'output' if stream == 'out'
                                                                                  else 'error', lines[-1]))
        if want in (1, 2):
            check(stream == 'json' or out == '' or arguments[0] == '--json',
                  '%s: standard output holds %r' % (what, out[:200]))
        check(not re.search(r'\b42949\d{5}\b', out), '%s: a wrapped length in %r' % (what, out[:300]))
    # The table itself, in --help.
    done = subprocess.run(command + ['--help'], stdout=subprocess.PIPE)
    text = done.stdout.decode('utf-8', 'replace')
    check(done.returncode == 0 and all('\n  %d  ' % code in text for code in range(4)), '--help lacks the exit codes')


def main():
    corpus, scratch = sys.argv[1], sys.argv[2]
    command = [a for a in sys.argv[3:] if a]
    manifest = json.load(open(os.path.join(corpus, 'manifest.json'), encoding='utf-8'))
    for entry in manifest['files']:
        compare_file(command, corpus, entry)

    # The readable report: the header line and a layer's name, nested under its group.
    code, out, _ = run(command, os.path.join(corpus, 'psdtools__broken-groups.psd'))
    check(code == 0, 'report: exit %d' % code)
    check('header: 621 x 514 pixels, 4 channels' in out, 'report: header line missing')
    check('\n    [2] "anne" (unicode "anne") OpenGroup\n' in out and '\n      [1] "kas"' in out,
          'report: group tree missing:\n' + out)

    # Not a PSD: exit 1 with the reader's message, in both forms.
    os.makedirs(scratch, exist_ok=True)
    bad = os.path.join(scratch, 'not-a-psd.psd')
    with open(bad, 'wb') as f:
        f.write(b'NOTAPSD-FILE-AT-ALL-' * 4)
    code, out, err = run(command, bad, '--json')
    check(code == 1, 'not a PSD, --json: exit %d' % code)
    doc = json.loads(out)
    check(doc['valid'] is False and SIGNATURE_MESSAGE in doc['diagnostics'], 'not a PSD, --json: %r' % doc)
    check(SIGNATURE_MESSAGE in err, 'not a PSD, --json: standard error lacks the message')

    exit_code_table(command, corpus, scratch, bad)

    for failure in failures:
        print('FAIL: ' + failure)
    print('%d failure(s)' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
