#!/usr/bin/env python3
"""Fails when a saved format or a shared structure of the library escapes the fuzz targets.

Saved formats: every magic tag the library writes (put_magic, the magic of a transform kind,
ACE_MAGIC_FACTORY, an option table's magic), read from the sources as a literal or through a
named constant (kMagic, Class::kMagic, resolved in the file, its header, its includes or the
class's files; a name that cannot be resolved is an error), must open a seed of the format fuzz
target (behind the row's key and the version stamp of a persisted object; a tag only nested
inside another format does not count). Method, strategy and detector kinds are the exception:
their blocks stand inside base and strategy blocks, so a seed must hold their tag. Every seed
must belong to a row of the format table (tests/testing/saved_formats.cpp): seeds are the rows'
samples.

Shared structures: every item tag of file-mapped shared memory (kTag, kArrayTag and the element
tags of the arrays, OFBLK) must stand in a seed of the memory fuzz target, and every class built
over an AceFileMapMem must be attached by the target's memory (tests/testing/file_map_sample.cpp)
or be listed below as made only of such classes.
Run: python3 scripts/check_fuzz_coverage.py [--root DIR]
"""
import argparse
import os
import re
import sys

SOURCE_DIRS = ["kernel", "support"]
FORMATS = "tests/testing/saved_formats.cpp"
MEMORY = "tests/testing/file_map_sample.cpp"
WRAP_SEEDS = "tests/fuzz/corpus/ace_wrap_fuzz"
MEMORY_SEEDS = "tests/fuzz/corpus/ace_file_map_fuzz"

# Classes over shared memory that the memory target does not attach by name, and why.
NOT_ATTACHED = {
    "AceFileMapArrayBase": "the untyped half of AceFileMapArray",
    "AceFileMapTreeBase": "the untyped half of AceFileMapTree",
    "AceInstantSortTreeBase": "the untyped half of AceInstantSortTree",
    "AceFileMapWriterLock": "the writer lock, held by every writing step of the target",
    "AceInstantInfo": "two AceInstMultiInfo relations",
    "TeraAutoInstant": "TeraAutoInstantData automata, AceInstMultiInfo relations and a "
                       "TeraInstantAliasMap",
    "DimeRecordStrings": "an AceInstantIndex and an AceFileMapArray<unsigned int>",
}

TAG = r'"([0-9A-Za-o_]{1,5})"'
SAVED_PATTERNS = [re.compile(r"\bput_magic\(\s*" + TAG + r"\s*\)"),
                  re.compile(r"\bACE_MAGIC_FACTORY\(\s*\w+\s*,\s*" + TAG + r"\s*\)"),
                  re.compile(r"\bmagic_number\(\s*" + TAG + r"\s*\)")]
# Tags written through a named constant: put_magic(kMagic), magic_number(Class::kMagic),
# ACE_MAGIC_FACTORY(Class, kMagic); a table's literal ".magic = "DIROP"" is written by its
# save. The names are resolved below.
NAME = r"((?:\w+::)?[A-Za-z_]\w*)"
NAMED_PATTERNS = [re.compile(r"\bput_magic\(\s*" + NAME + r"\s*\)"),
                  re.compile(r"\bACE_MAGIC_FACTORY\(\s*\w+\s*,\s*" + NAME + r"\s*\)"),
                  re.compile(r"\bmagic_number\(\s*" + NAME + r"\s*\)")]
TABLE_PATTERN = re.compile(r"\.magic\s*=\s*" + TAG)
CONSTANT = re.compile(r"\b(?:constexpr|const)\s+(?:const\s+)?char\s*(?:const\s*)?\*?\s*(?:const\s+)?"
                      r"(\w+)\s*(?:\[\s*\d*\s*\])?\s*=\s*" + TAG)
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"')
CLASS = re.compile(r"\b(?:class|struct)\s+(?:\w+\s+)?([A-Z]\w*)\b[^;{]*\{")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# Method, strategy and detector kinds: their blocks stand inside base and strategy files, so a
# seed must hold the kind's tag rather than open with it.
KIND_PATTERN = re.compile(r"\bDimeMethodRegistration\s+\w+\s*\(\s*" + NAME)
# Names of shared-memory item tags: the memory target's check covers them.
SHARED_NAMES = {"kTag", "kArrayTag", "tag"}
SHARED_PATTERN = re.compile(r"\bstatic\s+constexpr\s+const\s+char\s*\*\s*(?:kTag|kArrayTag|tag)\s*=\s*"
                            + TAG)
# Sources of the shared-memory layer: a magic number there is a word of the memory, not a file.
SHARED_SOURCE = re.compile(r"(^|/)ace_(file_map|inst)_\w+\.(h|cpp)$")
MEMORY_CLASS = re.compile(r"^\s*(?:explicit\s+)?([A-Z]\w*)\s*\(([^;{)]*\bAceFileMapMem\s*\*[^;{)]*)\)",
                          re.M)


def magic_number(tag):
    number = 1
    for i, c in enumerate(tag[:5]):
        number |= (ord(c) - ord("0")) << (1 + 6 * i)
    return number & 0xFFFFFFFF


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def sources(root):
    for top in SOURCE_DIRS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                if f.endswith((".h", ".cpp")):
                    path = os.path.join(folder, f)
                    with open(path, encoding="utf-8", errors="replace") as fh:
                        yield os.path.relpath(path, root), strip_comments(fh.read())


def seeds(root, folder):
    out = {}
    path = os.path.join(root, folder)
    for name in sorted(os.listdir(path)) if os.path.isdir(path) else []:
        with open(os.path.join(path, name), "rb") as f:
            out[name] = f.read()
    return out


STAMP = bytes([0x5A, 0x00, 0x08, 0xFF])


def holders(tag, seed_files):
    word = magic_number(tag).to_bytes(4, "little")
    return [name for name, data in seed_files.items() if word in data]


def openers(tag, seed_files):
    """Seeds of the format target whose own format is `tag`."""
    word = magic_number(tag).to_bytes(4, "little")
    out = []
    for name, data in seed_files.items():
        body = data[1:]
        if body[:4] == STAMP:
            body = body[4:]
        if body[:4] == word:
            out.append(name)
    return out


class Constants:
    """Tag constants by file, with the classes each file declares, to resolve a name where it
    is used: the file itself, its own header, the files it includes, then a class's files."""

    def __init__(self, texts):
        self.texts = texts
        self.by_file = {path: dict(CONSTANT.findall(text)) for path, text in texts.items()}
        self.class_files = {}
        for path, text in texts.items():
            for name in CLASS.findall(text):
                self.class_files.setdefault(name, []).append(path)

    def near(self, path):
        stem, _ = os.path.splitext(path)
        out = [path, stem + ".h"]
        out += INCLUDE.findall(self.texts.get(path, ""))
        out += INCLUDE.findall(self.texts.get(stem + ".h", ""))
        return out

    def resolve(self, path, name):
        owner, _, own = name.rpartition("::")
        places = self.class_files.get(owner, []) if owner else self.near(path)
        for place in places:
            tag = self.by_file.get(place, {}).get(own)
            if tag:
                return tag
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    root = os.path.abspath(parser.parse_args().root)

    saved, shared, memory_classes = {}, {}, {}
    texts = dict(sources(root))
    constants = Constants(texts)
    unresolved, kinds = [], set()
    for path, text in texts.items():
        shared_source = bool(SHARED_SOURCE.search(path))
        found = [tag for pattern in SAVED_PATTERNS for tag in pattern.findall(text)]
        found += TABLE_PATTERN.findall(text)
        code = STRING.sub('""', text)  # a call quoted in a message writes nothing
        for pattern in NAMED_PATTERNS:
            for name in pattern.findall(code):
                if name.rpartition("::")[2] in SHARED_NAMES:
                    continue
                tag = constants.resolve(path, name)
                if tag:
                    found.append(tag)
                else:
                    unresolved.append(f"{path}: {name}")
        for tag in found:
            (shared if shared_source else saved).setdefault(tag, path)
        for name in KIND_PATTERN.findall(code):
            tag = constants.resolve(path, name)
            if tag:
                kinds.add(tag)
            else:
                unresolved.append(f"{path}: {name}")
        for tag in SHARED_PATTERN.findall(text):
            shared.setdefault(tag, path)
        if path.endswith(".h"):
            for name, _ in MEMORY_CLASS.findall(text):
                memory_classes.setdefault(name, path)

    errors = []
    with open(os.path.join(root, FORMATS), encoding="utf-8") as f:
        keys = set(re.findall(r"\{\s*'(.)'\s*,\s*\"[^\"]+\"", f.read()))
    wrap_seeds = seeds(root, WRAP_SEEDS)
    for name in wrap_seeds:
        if name[:1] not in keys or name[1:2] != "-":
            errors.append(f"{WRAP_SEEDS}/{name}: no row of {FORMATS} has its key")
    for tag, path in sorted(saved.items()):
        if tag in kinds:
            if not holders(tag, wrap_seeds):
                errors.append(f'"{tag}" ({path}) is a method kind that no seed of {WRAP_SEEDS} '
                              f"holds: give the rows of {FORMATS} that read methods and "
                              f"detectors by their kind a sample of it, then run "
                              f"scripts/dev.sh corpus")
        elif not openers(tag, wrap_seeds):
            errors.append(f'"{tag}" ({path}) opens no seed of {WRAP_SEEDS}: give its format a '
                          f"row and samples in {FORMATS}, then run scripts/dev.sh corpus")

    memory_seeds = seeds(root, MEMORY_SEEDS)
    for tag, path in sorted(shared.items()):
        if not holders(tag, memory_seeds):
            errors.append(f'"{tag}" ({path}) stands in no seed of {MEMORY_SEEDS}: attach its '
                          f"structure in {MEMORY}, then run scripts/dev.sh corpus")
    with open(os.path.join(root, MEMORY), encoding="utf-8") as f:
        memory = strip_comments(f.read())
    for name, path in sorted(memory_classes.items()):
        if name in NOT_ATTACHED:
            continue
        if not re.search(r"\b" + name + r"\b", memory):
            errors.append(f"{name} ({path}) lives in shared memory but {MEMORY} does not attach it")

    for name in unresolved:
        errors.append(f"{name}: a tag written through a name the check cannot resolve; define it "
                      f"as a constexpr char constant in the file, its header or a class")
    for e in errors:
        print(e)
    print(f"{len(saved)} saved tags, {len(shared)} shared tags, {len(memory_classes)} shared-memory "
          f"classes, {len(errors)} errors")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
