"""The glTF validator for the end-to-end tests, through validate_gltf.sh: each
file's verdict, and the test's exit when the validator was not there."""
import subprocess

SKIPPED = 77  # validate_gltf.sh without the validator, and a test's exit as a skip


class Validator:
    def __init__(self, script, *options):
        self.script = script
        self.options = list(options)
        self.missing = None  # why the validation was left out, once it was

    def problems(self, glb):
        """The validator's report on a file it refuses; None when it accepts it or is not installed."""
        if self.missing is not None:
            return None
        done = subprocess.run(['bash', self.script] + self.options + [glb], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        output = done.stdout.decode('utf-8', 'replace')
        if done.returncode == SKIPPED:
            self.missing = output.strip()
            return None
        return output if done.returncode != 0 else None

    def exit_code(self, failed):
        """1 when the test failed; a skip when it passed without the validator; else 0."""
        if failed:
            return 1
        if self.missing is not None:
            print('skipped: ' + self.missing)  # everything else checked, the validation left out
            return SKIPPED
        return 0
