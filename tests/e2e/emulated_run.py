"""Runs a program of ours natively, or under the emulator that runs the
Windows build (which itself runs a program again when Wine failed to start
it)."""
import subprocess


def run(emulator, command, **options):
    """(exit code, standard output, standard error), as text without carriage returns."""
    done = subprocess.run(([emulator] if emulator else []) + list(command), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300, **options)
    return (done.returncode, done.stdout.decode('utf-8', 'replace').replace('\r', ''),
            done.stderr.decode('utf-8', 'replace').replace('\r', ''))
