"""Runs a program of ours natively, or under the emulator that runs the
Windows build. Our programs always print something, so a run that printed
nothing at all is the emulator failing to start it (seen rarely on a loaded
machine): it is run once more."""
import subprocess


def run(emulator, command, **options):
    """(exit code, standard output, standard error), as text without carriage returns."""
    full = ([emulator] if emulator else []) + list(command)
    for _ in range(2):
        done = subprocess.run(full, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300, **options)
        if done.stdout or done.stderr or not emulator:
            break
        print('note: %s printed nothing (exit %d); running it again' % (' '.join(full), done.returncode))
    return (done.returncode, done.stdout.decode('utf-8', 'replace').replace('\r', ''),
            done.stderr.decode('utf-8', 'replace').replace('\r', ''))
