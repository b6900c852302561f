"""Shared helpers of the plpie tests: a child interpreter for output written through C stdio."""
import os
import subprocess
import sys


def run_child(code, extra_env=None):
    env = dict(os.environ)
    env.update(extra_env or {})
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          timeout=300)


def tagged(*parts):
    """A transform target with fixed arguments: its arguments joined by "|"."""
    return "|".join(parts)
