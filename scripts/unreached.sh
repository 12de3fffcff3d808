#!/usr/bin/env bash
# Prints the functions of src/ that nothing in the program reaches: what the linker drops from
# `orvane` and from liborvane_launcher.so when it keeps only what the program's own path needs,
# and every function of an object it never takes out of an archive. What is listed is called by
# tests alone, or by nothing. One line a function, "src/file.cpp: Name(args)", sorted by file.
#
#   scripts/unreached.sh [-jN]
#
# It builds into build-unreached/ (or $ORVANE_UNREACHED_DIR) with no tests and no benchmarks,
# unoptimised (so no caller is inlined away and its callee's copy left behind as dead), without
# debug information, one section per function, thin archives (an archive member then names its
# object, and takes no space of its own), no unity files (an object is then one source file),
# and the launcher library exporting only its entry. Its links record what they load and what
# they drop beside the build. A second run rebuilds only what changed; the folder can go at any
# time, and ccache makes a fresh one quick.
#
# Not seen: inline functions and templates (each object carries its own copy, so no drop means
# anything), and a function kept only because a table, vtable or static initialiser that the
# program keeps points at it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_UNREACHED_DIR:-$here/build-unreached}

# The links run through this script: each keeps its linker's words in $build/links/NAME.txt.
if [ "${1:-}" = --record-link ]; then
  shift
  out=
  previous=
  for a in "$@"; do
    [ "$previous" = -o ] && out=$a
    previous=$a
  done
  mkdir -p "$build/links"
  log=$build/links/$(basename "${out:-link}").txt
  status=0
  "$@" >"$log" 2>&1 || status=$?
  # The loaded inputs and dropped sections are not news; anything else the linker said is.
  grep -v -e '^removing unused section ' -e '^/' -e '^[^ ]*\.o$' -e '^[^ ]*\.a(.*)$' "$log" >&2 \
    || true
  exit "$status"
fi

if [ ! -f "$build/build.ninja" ]; then
  mkdir -p "$build"
  # The launcher's own symbols stay inside it, so that its link drops what its entry never
  # reaches (exported, each would be kept for whoever might look it up).
  printf '{ global: OrvaneLauncherEntries; local: *; };\n' >"$build/launcher.ver"
  links="-Wl,--gc-sections -Wl,--print-gc-sections -Wl,--trace"
  thin_create="<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>"
  thin_append="<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>"
  # -fno-inline also holds in the files that ask for -O3 of their own.
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVANE_TESTS=OFF -DORVANE_BENCH=OFF -DORVANE_UNITY=OFF \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g0 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -g0 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS=-ffunction-sections -fno-inline" \
    "-DCMAKE_C_FLAGS=-ffunction-sections -fno-inline" \
    "-DCMAKE_CXX_ARCHIVE_CREATE=$thin_create" "-DCMAKE_CXX_ARCHIVE_APPEND=$thin_append" \
    "-DCMAKE_C_ARCHIVE_CREATE=$thin_create" "-DCMAKE_C_ARCHIVE_APPEND=$thin_append" \
    "-DCMAKE_EXE_LINKER_FLAGS=$links" \
    "-DCMAKE_MODULE_LINKER_FLAGS=$links -Wl,--version-script=$build/launcher.ver" \
    "-DCMAKE_C_LINKER_LAUNCHER=$here/scripts/unreached.sh;--record-link" \
    "-DCMAKE_CXX_LINKER_LAUNCHER=$here/scripts/unreached.sh;--record-link" \
    --no-warn-unused-cli >/dev/null
fi
if ! ORVANE_BUILD_DIR=$build "$here/scripts/build.sh" "$@" >"$build/build.log" 2>&1; then
  grep -v '^\[' "$build/build.log" | tail -n 40 >&2
  echo "unreached.sh: the build failed; its output is in $build/build.log" >&2
  exit 1
fi

python3 - "$here" "$build" <<'EOF'
import json, os, re, subprocess, sys
from collections import defaultdict

here, build = sys.argv[1], sys.argv[2]
src = os.path.join(here, "src") + os.sep

def absolute(path):
    return os.path.normpath(os.path.join(build, path))

# Which source each object of ours is built from; generated sources are not ours.
source_of = {}
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    output = re.search(r" -o (\S+)", entry["command"])
    if source.startswith(src) and output:
        source_of[absolute(os.path.join(entry["directory"], output.group(1)))] = source

# An input as the linker names it: "dir/lib.a(member)" for a thin archive's member, whose path is
# relative to the archive's folder, or the object's path.
member = re.compile(r"^(.*\.a)\((.*)\)$")
def object_of(name):
    m = member.match(name)
    if m:
        return absolute(os.path.join(os.path.dirname(m.group(1)), m.group(2)))
    return absolute(name)

loaded = set()
dropped = defaultdict(set)
for program in ("orvane", "liborvane_launcher.so"):
    path = os.path.join(build, "links", program + ".txt")
    if not os.path.exists(path):
        sys.exit(f"unreached.sh: {path} is missing: remove {build} and run again")
    count = 0
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith("removing unused section "):
            name, _, section = line[len("removing unused section "):].rpartition(":(")
            dropped[object_of(name)].add(section.rstrip(")"))
            count += 1
        elif line.endswith(".o") or member.match(line):
            loaded.add(object_of(line))
    if count == 0:
        sys.exit(f"unreached.sh: {path} names no dropped section: is the linker lld?")

# What the compiler adds of its own: static initialisers, thunks, guard variables.
generated = re.compile(r"^(_GLOBAL__|_Z41__static_initialization|_ZTh|_ZTv|_ZTc|_ZGV)")

found = set()
for obj, source in source_of.items():
    if not os.path.exists(obj):
        continue
    table = subprocess.run(["objdump", "-tw", obj], capture_output=True, text=True,
                           check=True).stdout
    gone = dropped.get(obj, set())
    unreached, reached = set(), set()
    for line in table.splitlines():
        # "address flags section<tab>size name": seven flag characters, 'F' for a function.
        if len(line) < 26 or line[23] != "F":
            continue
        section, _, rest = line[25:].partition("\t")
        binding, name = line[17], rest.split()[-1]
        # Weak: an inline function or a template's instance, which every user carries a copy of.
        if binding not in "gl" or line[18] == "w" or "." in name or generated.match(name):
            continue
        (reached if obj in loaded and section not in gone else unreached).add(name)
    for name in unreached:
        # The deleting destructor of a class whose objects are only ever destroyed in place
        # (an abstract base): the class's destructor itself is reached.
        if "D0E" in name and {name.replace("D0E", "D1E"), name.replace("D0E", "D2E")} & reached:
            continue
        found.add((os.path.relpath(source, here), name))

names = sorted({n for _, n in found})
demangled = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                           check=True).stdout.splitlines()
readable = dict(zip(names, demangled))

# The qualified name of a demangled function, without its return type and parameters.
def qualified(text):
    text = text.replace("(anonymous namespace)", "{anonymous}")
    depth = 0
    for i, c in enumerate(text):
        if c in "<(":
            if c == "(" and depth == 0 and not text[:i].endswith("operator"):
                text = text[:i]
                break
            depth += 1
        elif c in ">)":
            depth -= 1
        elif c == " " and depth == 0 and not text[:i].endswith("operator"):
            text, depth = text[i + 1:], 0
            return qualified(text)
    return text

# Words spelt in src/: a static function that a library's header defines is in the objects that
# include it, but not in our sources.
words = set()
for root, _, files in os.walk(src):
    for name in files:
        if name.endswith((".cpp", ".h", ".c")):
            text = open(os.path.join(root, name), errors="replace").read()
            words.update(re.findall(r"\w+", text))

# A constructor, destructor or assignment that the source never declares is one the compiler
# wrote for the class.
def declared_special(path, name):
    parts = name.split("::")
    if len(parts) < 2:
        return True
    cls, member = parts[-2], parts[-1]
    c = re.escape(cls)
    if member == cls:
        pattern = rf"^\s*(explicit\s+|constexpr\s+)*{c}\s*\(|\b{c}::{c}\s*\("
    elif member == "~" + cls:
        pattern = rf"^\s*(virtual\s+)?~{c}\s*\(|\b{c}::~{c}\s*\("
    elif member.startswith("operator="):
        pattern = r"\boperator=\s*\("
    else:
        return True
    text = ""
    for candidate in (path, os.path.splitext(path)[0] + ".h"):
        if os.path.exists(os.path.join(here, candidate)):
            text += open(os.path.join(here, candidate), errors="replace").read()
    return re.search(pattern, text, re.M) is not None

def ours(text):
    name = qualified(text)
    # A template's instance, a lambda's body, or the standard library's.
    if "<" in name or "{lambda" in text or name.startswith(("std::", "__")):
        return False
    parts = [part for part in re.split(r"::|~", name) if part]
    # Nothing left: a function returning a function pointer or a decltype, a template's.
    if not parts:
        return False
    return parts[-1].startswith("operator") or parts[-1] in words

lines = sorted({(f, readable[n]) for f, n in found
                if ours(readable[n]) and declared_special(f, qualified(readable[n]))})
for f, n in lines:
    print(f"{f}: {n}")
print(f"{len(lines)} functions of src/ unreached", file=sys.stderr)
EOF
