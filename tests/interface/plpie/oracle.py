"""The kernel oracle as a child process: ask(case, **inputs) gives the direct kernel call's answer.

The program is named by PLPIE_ORACLE (set by ctest). One oracle process serves a whole test run;
every request is one JSON line and every answer one JSON line.
"""
import json
import os
import subprocess
import unittest


class Oracle:
    def __init__(self):
        # The oracle is a program of the build tree: against an installed package the cases
        # that ask it are skipped.
        if not os.environ.get("PLPIE_ORACLE"):
            raise unittest.SkipTest("the kernel oracle (kernel_oracle, PLPIE_ORACLE) is built "
                                    "with the tests in a build tree")
        # The oracle carries its own sanitizer runtime: the interpreter's preload is not for it.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        self.proc = subprocess.Popen([os.environ["PLPIE_ORACLE"]], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=env)

    def ask(self, case, **inputs):
        self.proc.stdin.write(json.dumps(dict(inputs, case=case)) + "\n")
        self.proc.stdin.flush()
        reply = json.loads(self.proc.stdout.readline())
        if "error" in reply:
            raise RuntimeError(reply["error"])
        return reply

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()
