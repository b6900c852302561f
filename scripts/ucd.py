"""Reads the parts of the Unicode character database that the table generators need."""
import argparse
import os

S_BASE, L_BASE, V_BASE, T_BASE = 0xAC00, 0x1100, 0x1161, 0x11A7
L_COUNT, V_COUNT, T_COUNT = 19, 21, 28
N_COUNT = V_COUNT * T_COUNT
S_COUNT = L_COUNT * N_COUNT


class Ucd:
    def __init__(self, path):
        readme = open(os.path.join(path, "ReadMe.txt"), encoding="utf-8").read()
        self.version = readme.split("for Version ")[1].split()[0] if "for Version " in readme else "?"
        self.name = {}
        self.cat = {}
        self.decomp = {}  # code -> (tag or None, [codes])
        self.upper = {}
        self.lower = {}
        self.numeric = {}  # code -> numeric value text
        first = None
        for line in open(os.path.join(path, "UnicodeData.txt"), encoding="utf-8"):
            f = line.rstrip("\n").split(";")
            cp = int(f[0], 16)
            if f[1].endswith(", First>"):
                first = cp
                continue
            if f[1].endswith(", Last>"):
                for c in range(first, cp + 1):
                    self.cat[c] = f[2]
                continue
            self.name[cp] = f[1]
            self.cat[cp] = f[2]
            if f[5]:
                parts = f[5].split()
                tag = None
                if parts[0].startswith("<"):
                    tag = parts[0][1:-1]
                    parts = parts[1:]
                self.decomp[cp] = (tag, [int(p, 16) for p in parts])
            if f[8]:
                self.numeric[cp] = f[8]
            if f[12]:
                self.upper[cp] = int(f[12], 16)
            if f[13]:
                self.lower[cp] = int(f[13], 16)
        self.by_name = {n: c for c, n in self.name.items()}
        # Unconditional full upper-case mappings.
        self.full_upper = {}
        for line in open(os.path.join(path, "SpecialCasing.txt"), encoding="utf-8"):
            line = line.split("#")[0].strip()
            if not line:
                continue
            f = [x.strip() for x in line.split(";")]
            if len(f) > 5 and f[4]:
                continue  # conditional
            self.full_upper[int(f[0], 16)] = [int(x, 16) for x in f[3].split()]
        # Numeric values of all characters (Unihan ones included).
        self.all_numeric = {}
        p = os.path.join(path, "extracted", "DerivedNumericValues.txt")
        for line in open(p, encoding="utf-8"):
            line = line.split("#")[0].strip()
            if not line:
                continue
            f = [x.strip() for x in line.split(";")]
            r = f[0].split("..")
            lo = int(r[0], 16)
            hi = int(r[-1], 16)
            for c in range(lo, hi + 1):
                self.all_numeric[c] = f[3]

    def canonical(self, cp):
        """Full canonical decomposition."""
        if S_BASE <= cp < S_BASE + S_COUNT:
            s = cp - S_BASE
            out = [L_BASE + s // N_COUNT, V_BASE + (s % N_COUNT) // T_COUNT]
            if s % T_COUNT:
                out.append(T_BASE + s % T_COUNT)
            return out
        d = self.decomp.get(cp)
        if not d or d[0] is not None:
            return [cp]
        out = []
        for c in d[1]:
            out += self.canonical(c)
        return out

    def hangul_rows(self):
        """Two-part Hangul rows: LV -> L V, LVT -> LV T."""
        rows = []
        for cp in range(S_BASE, S_BASE + S_COUNT):
            s = cp - S_BASE
            if s % T_COUNT:
                rows.append((cp, cp - s % T_COUNT, T_BASE + s % T_COUNT))
            else:
                rows.append((cp, L_BASE + s // N_COUNT, V_BASE + (s % N_COUNT) // T_COUNT))
        return rows


def generator_args():
    """--ucd (the database folder) and --out (where the tables go: kernel/tera/text)."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--ucd", default="/usr/share/unicode")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                  "..", "kernel", "tera", "text"))
    return ap.parse_args()
