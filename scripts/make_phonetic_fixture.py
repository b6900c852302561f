#!/usr/bin/env python3
"""Writes tests/kernel/tera/text/data/phonetic_sample.tsv: a fixed sample of an English word list with
the soundex() and metaphone() codes PostgreSQL's fuzzystrmatch extension gives for each word.
The phonetic transform tests compare the SOUNDEX and METAPHONE codes with them.

Only this script needs PostgreSQL (Debian packages postgresql and postgresql-contrib); the
build and the tests read the committed fixture, so the packages are deliberately not listed in
scripts/packages.txt. The word list comes from Debian's wamerican-huge.

The server is private: a cluster made by initdb in a temporary directory, reached only over a
Unix socket in that directory (no TCP port), stopped and removed at the end. Run as root, the
server runs as the unprivileged user given by PG_USER (default "postgres").

Usage: scripts/make_phonetic_fixture.py [word list] [sample size]
"""
import glob
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

WORDS = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/dict/american-english-huge"
SAMPLE = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "kernel", "tera", "text",
                   "data", "phonetic_sample.tsv")
# The longest code metaphone() may write.
METAPHONE_MAX = 255


def pg_bin():
    dirs = sorted(glob.glob("/usr/lib/postgresql/*/bin"))
    if not dirs:
        sys.exit("PostgreSQL server binaries not found (apt-get install postgresql postgresql-contrib)")
    return dirs[-1]


def sample(words, n):
    # Evenly spread over the whole list, so the pick depends only on the list.
    if len(words) <= n:
        return list(words)
    return [words[i * len(words) // n] for i in range(n)]


def main():
    with open(WORDS, encoding="utf-8") as f:
        # Words of up to 12 characters: the codes are made for names and ordinary words.
        words = [w for w in (line.rstrip("\n") for line in f) if w and len(w) <= 12]
    for w in words:
        if "\t" in w or "\\" in w:
            sys.exit("word list holds a tab or backslash: %r" % w)
    picked = sample(words, SAMPLE)

    bin_dir = pg_bin()
    run_as = []
    tmp = tempfile.mkdtemp(prefix="pl_pg_")
    if os.geteuid() == 0:
        user = os.environ.get("PG_USER", "postgres")
        pw = pwd.getpwnam(user)
        os.chown(tmp, pw.pw_uid, pw.pw_gid)
        run_as = ["runuser", "-u", user, "--"]
    data = os.path.join(tmp, "data")
    log = os.path.join(tmp, "server.log")
    started = False
    try:
        subprocess.run(run_as + [os.path.join(bin_dir, "initdb"), "-D", data, "-E", "UTF8",
                                 "--locale=C", "-A", "trust", "-U", "fixture"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(run_as + [os.path.join(bin_dir, "pg_ctl"), "-D", data, "-l", log, "-w",
                                 "-o", "-c listen_addresses='' -k %s" % tmp, "start"],
                       check=True, stdout=subprocess.DEVNULL)
        started = True
        sql = ("CREATE EXTENSION fuzzystrmatch;\n"
               "CREATE TEMP TABLE words (n int, w text);\n"
               "COPY words FROM STDIN;\n" +
               "".join("%d\t%s\n" % (i, w) for i, w in enumerate(picked)) +
               "\\.\n"
               "COPY (SELECT w, soundex(w), metaphone(w, %d) FROM words ORDER BY n) TO STDOUT;\n"
               % METAPHONE_MAX)
        out = subprocess.run(run_as + [os.path.join(bin_dir, "psql"), "-X", "-q", "-v",
                                       "ON_ERROR_STOP=1", "-h", tmp, "-U", "fixture",
                                       "-d", "postgres"],
                             input=sql.encode("utf-8"), check=True,
                             stdout=subprocess.PIPE).stdout.decode("utf-8")
    finally:
        if started:
            subprocess.run(run_as + [os.path.join(bin_dir, "pg_ctl"), "-D", data, "-m", "fast",
                                     "-w", "stop"], stdout=subprocess.DEVNULL)
        shutil.rmtree(tmp, ignore_errors=True)

    rows = out.splitlines()
    if len(rows) != len(picked):
        sys.exit("expected %d rows, got %d" % (len(picked), len(rows)))
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", encoding="utf-8", newline="\n") as f:
        f.write("# word\tsoundex\tmetaphone (PostgreSQL fuzzystrmatch; "
                "written by scripts/make_phonetic_fixture.py)\n")
        for row, w in zip(rows, picked):
            cols = row.split("\t")
            if len(cols) != 3 or cols[0] != w:
                sys.exit("unexpected row %r for %r" % (row, w))
            f.write(row + "\n")
    print("wrote %d words to %s" % (len(rows), os.path.normpath(OUT)))


if __name__ == "__main__":
    main()
