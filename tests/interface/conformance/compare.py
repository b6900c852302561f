#!/usr/bin/env python3
"""Runs the kernel's driver and one face's driver over the same steps and fails, naming the
first step whose answer differs, unless every line is the same.

  compare.py <kernel driver> <steps> <face name> <face command ...>
(each driver gets the steps file as its last argument)"""
import subprocess
import sys

# An answer line starts with "@@": a library line left without its line end before it does not
# hide it.
MARK = "@@"


def run(command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=540)
    if done.returncode != 0:
        sys.exit("%s failed (%d):\n%s%s" % (command[0], done.returncode, done.stdout[-2000:],
                                             done.stderr[-4000:]))
    # Answers only: a runtime's own notices (a VM's signal warnings, a banner) are no answers,
    # but they are passed on, for the checks on the test's output.
    answers = []
    for line in done.stdout.splitlines():
        before, mark, answer = line.partition(MARK)
        if mark:
            answers.append(answer)
        if before:
            print("%s: %s" % (command[0], before))
    for line in done.stderr.splitlines():
        print("%s: %s" % (command[0], line))
    return answers


def main():
    kernel, steps, face, command = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    expected = run([kernel, steps])
    got = run(command + [steps])
    for n, (want, have) in enumerate(zip(expected, got), 1):
        if want != have:
            sys.exit("%s differs first at answer %d:\n  kernel: %s\n  %s: %s" %
                     (face, n, want[:1500], face, have[:1500]))
    if len(expected) != len(got):
        sys.exit("%s gave %d answers, the kernel %d" % (face, len(got), len(expected)))
    print("%s: %d answers as the kernel's" % (face, len(expected)))


main()
