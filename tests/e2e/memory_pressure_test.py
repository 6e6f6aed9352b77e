#!/usr/bin/python3
"""kavri-import with its address space limited, at sizes rising from where
almost nothing fits to where everything does: a 512 x 512 document of 16
painted RGBA layers (the benchmark's documents, smaller). At every size the
program ends with an exit code, never a crash; exit 0 comes only with all 16
layers imported with both their images on disk, and every layer that is not
there says why on its line (exit 4); where too little is left to start, it
says so (exit 2).

usage: memory_pressure_test.py KAVRI_IMPORT BENCH_DIR SCRATCH_DIR
"""

import os
import re
import resource
import shutil
import subprocess
import sys

LAYERS = 16
SIZE = 512


def make_document(bench_dir, path):
    sys.path.insert(0, bench_dir)
    import numpy as np
    from psd_tools.constants import Compression
    import make_documents
    rng = np.random.default_rng(SIZE)
    layers = [make_documents.painted_layer(rng, SIZE) for _ in range(LAYERS)]
    make_documents.write_document(path, layers, Compression.RLE, SIZE)


def run_limited(program, document, out, megabytes):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))

    result = subprocess.run([program, document, '--strict', '--quiet', '--save-dir', out + '/'],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=limit, timeout=120)
    return result.returncode, result.stderr.decode('utf-8', 'replace')


def check(megabytes, code, report, out):
    """The faults of one run, in words; empty when it is sound."""
    where = '%d MB, exit %d' % (megabytes, code)
    if code < 0 or code not in (0, 2, 4):
        return ['%s: not an exit code an import ends with\n%s' % (where, report)]
    layer_lines = re.findall(r'^kavri-import: layer (\d+) "[^"]*": (.*)$', report, re.M)
    whole = [i for i, text in layer_lines if text.startswith('imported (')]
    files = [f for f in os.listdir(out) if os.path.getsize(os.path.join(out, f)) > 0]
    faults = []
    if code == 0 and (len(whole) != LAYERS or len(files) != 2 * LAYERS):
        faults.append('%s: %d of %d layers whole and %d of %d images written' %
                      (where, len(whole), LAYERS, len(files), 2 * LAYERS))
    if code == 4:
        if len(layer_lines) != LAYERS:
            faults.append('%s: %d layer lines' % (where, len(layer_lines)))
        for index, text in layer_lines:
            if index not in whole and not text.startswith(('lost (', 'incomplete (')):
                faults.append('%s: layer %s gives no reason: %s' % (where, index, text))
    return faults


def main(program, bench_dir, scratch):
    os.makedirs(scratch, exist_ok=True)
    document = os.path.join(scratch, 'painted.psd')
    if not os.path.exists(document):
        make_document(bench_dir, document)
    out = os.path.join(scratch, 'out')
    faults, codes = [], []
    # From a few MB (where the program may not even start) up, 2 MB at a time,
    # until an import is whole.
    for megabytes in range(6, 257, 2):
        code, report = run_limited(program, document, out, megabytes)
        if code == 127 and 'error while loading shared libraries' in report:
            continue  # too little to start the program at all
        codes.append((megabytes, code))
        faults += check(megabytes, code, report, out)
        if code == 0:
            break
    print('exit codes by limit: ' + ', '.join('%d MB: %d' % c for c in codes))
    if not codes or codes[-1][1] != 0:
        faults.append('no limit up to 256 MB gave a whole import')
    if not any(code == 4 for _, code in codes):
        faults.append('no limit gave an incomplete import: the test shows nothing')
    for fault in faults:
        print('FAIL: ' + fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:]))
