#!/usr/bin/env python3
"""Writes the test build's synthetic release of the game: the base game folder and its update
beside it, shaped as the dump check expects a dump of the game with its 1.11 update, for the
system tests that run the real program on it.

    make_synthetic_release.py --cc CC --source ROOT --out FOLDER

Everything the program's checks compare comes from the tables the program itself carries, so the
release and the checks stay in step:

- the title id, the four archives and their members come from the table of
  tools/resources/make_game_lists.py, which also writes the built-in dump reference list and
  patch list (this tool refuses to run while the committed lists differ from what that table
  gives);
- the executable's segments and its unpatched bytes come from the eboot fit table of
  src/core/game_check/eboot_fit.cpp;
- the bytes at the places the hooks aim at come from the stand-in executable
  tests/guest/game_exe.S, whose blocks are laid out here at the same addresses, with the main
  loop of tests/guest/release_exe.c beside them;
- the game functions the port calls without hooking them are the release's own C functions,
  each reached by a jump at the game's address that its GAME_FUNCTION line names.

The base game carries a 1.00 executable that the fit test refuses (one of its unpatched bytes
differs), the update the 1.11 one. Everything is deterministic. Standard library only.
"""

import argparse
import json
import os
import re
import shutil
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "resources"))

import imaging  # noqa: E402
import make_game_lists  # noqa: E402
import make_guest_module as guest  # noqa: E402

LINK_BASE = 0x400000
# The game's image reaches this size (its data segment's end); the hook stubs go 32 MiB past it.
IMAGE_SIZE = 0x1B7C6E0
# Where the host linker's own tables end and the code begins in the host file.
HOST_CODE = 0x10000
NP_COMM_ID = "NPWR00001_00"
TITLE = "Quillon"


class ReleaseError(Exception):
    pass


# ---- The tables the release follows ------------------------------------------------------------

def eboot_tables(source):
    """The fit test's segment table and unpatched-byte rows, as the program carries them."""
    with open(os.path.join(source, "src", "core", "game_check", "eboot_fit.cpp")) as f:
        text = f.read()

    def body(name):
        match = re.search(r"\b%s\{\{(.*?)\}\};" % name, text, re.S)
        if not match:
            raise ReleaseError("eboot_fit.cpp has no table %s" % name)
        return match.group(1)

    segments = [(int(a, 16), int(b, 16))
                for a, b in re.findall(r"\{(0x[0-9a-f]+), (0x[0-9a-f]+)\}", body("Segments"))]
    rows = [(int(a, 16), bytes.fromhex(b))
            for a, b in re.findall(r"\{(0x[0-9a-f]+), \"([0-9a-f]+)\"\}", body("Rows"))]
    if len(segments) != 3 or not rows:
        raise ReleaseError("eboot_fit.cpp's tables are not as expected")
    return segments, rows


def place_blocks(source):
    """The stand-in executable's blocks: (address in the image, assembly lines), in file order.
    Each begins at an `.org` (one with a fill value stays inside its function's block); the
    entry before the first and the .bss after them are the stand-in's own."""
    with open(os.path.join(source, "tests", "guest", "game_exe.S")) as f:
        lines = f.read().splitlines()
    blocks = []
    for line in lines:
        stripped = line.strip()
        if stripped.startswith(".bss"):
            break
        if stripped.startswith(".org") and "," not in stripped:
            blocks.append((int(stripped.split()[1], 0), []))
        elif blocks and stripped:
            blocks[-1][1].append(stripped)
    if not blocks:
        raise ReleaseError("game_exe.S has no places")
    return blocks


def game_functions(source):
    """Jumps to the release's own functions at the game addresses its headers name with
    GAME_FUNCTION(address, function): (address in the image, assembly lines)."""
    guest_dir = os.path.join(source, "tests", "guest")
    blocks = []
    for name in sorted(os.listdir(guest_dir)):
        if not (name.startswith("release_") and name.endswith(".h")):
            continue
        with open(os.path.join(guest_dir, name)) as f:
            for address, function in re.findall(
                    r"^GAME_FUNCTION\((0x[0-9A-Fa-f]+), (\w+)\)", f.read(), re.M):
                blocks.append((int(address, 16) - LINK_BASE, ["jmp " + function]))
    return blocks


def check_lists(source):
    """The committed built-in lists must be the ones the shared table gives."""
    resources = os.path.join(source, "src", "resources")
    for relative, data in (("dumps/quillon.txt", make_game_lists.dump_list()),
                           ("patches/Quillon-Orbis.xml", make_game_lists.patch_list())):
        with open(os.path.join(resources, relative), "rb") as f:
            if f.read() != data:
                raise ReleaseError("src/resources/%s is not what tools/resources/"
                                   "make_game_lists.py writes: run it" % relative)


# ---- The executable -----------------------------------------------------------------------------

def places_source(blocks, rows, segments):
    """Assembly that puts every place block and every unpatched row of the code segment at its
    address in .text, and the rows of the data segment at theirs in .data."""
    code_end = segments[0][0] + segments[0][1]
    data_start = segments[2][0]
    code, data = [], []
    for address, lines in blocks:
        code.append((address, lines))
    for game_address, expected in rows:
        address = game_address - LINK_BASE
        byte_line = ".byte " + ", ".join("0x%02x" % b for b in expected)
        if address + len(expected) <= code_end:
            code.append((address, [byte_line]))
        elif address >= data_start:
            data.append((address - data_start, [byte_line]))
        else:
            raise ReleaseError("row %#x lies in no segment that holds file bytes" % game_address)
    out = ["// Generated by make_synthetic_release.py.", "    .text", "    .globl release_image",
           "    .hidden release_image", "release_image:"]
    for address, lines in sorted(code, key=lambda item: item[0]):
        out.append("    .org %#x" % address)
        out += ["    " + line for line in lines]
    out += ["    .data", "release_data:"]
    for offset, lines in sorted(data, key=lambda item: item[0]):
        out.append("    .org %#x" % offset)
        out += ["    " + line for line in lines]
    out.append('    .section .note.GNU-stack,"",@progbits')
    return "\n".join(out) + "\n"


def link_script(segments):
    """Places the code, the RELRO part and the data at the fit table's addresses and pads each
    to its size in the file; the data's memory then runs on to the image's size."""
    (code_va, code_size), (relro_va, relro_size), (data_va, data_size) = segments
    if code_va != 0:
        raise ReleaseError("the code segment does not start at the image's base")
    code = HOST_CODE + code_va
    relro = HOST_CODE + relro_va
    data = HOST_CODE + data_va
    image_end = HOST_CODE + IMAGE_SIZE
    return f"""/* Generated by make_synthetic_release.py. */
PHDRS {{
  tables PT_LOAD FILEHDR PHDRS FLAGS(4);
  code PT_LOAD FLAGS(5);
  relro PT_LOAD FLAGS(6);
  data PT_LOAD FLAGS(6);
  dynamic PT_DYNAMIC FLAGS(6);
}}
SECTIONS {{
  . = SIZEOF_HEADERS;
  .hash : {{ *(.hash) }} :tables
  .gnu.hash : {{ *(.gnu.hash) }} :tables
  .dynsym : {{ *(.dynsym) }} :tables
  .dynstr : {{ *(.dynstr) }} :tables
  .rela.dyn : {{ *(.rela.dyn) *(.rela.data*) *(.rela.got) *(.rela.bss*) *(.rela.text*) }} :tables
  .rela.plt : {{ *(.rela.plt) *(.rela.iplt) }} :tables
  . = {code:#x};
  .text : {{ KEEP(*places.o(.text)) *(.text .text.*) *(.rodata .rodata.*) }} :code
  .plt : {{ *(.plt) *(.iplt) *(.plt.got) *(.plt.sec) }} :code
  .code_end {code + code_size - 1:#x} : {{ BYTE(0) }} :code
  . = {relro:#x};
  .dynamic : {{ *(.dynamic) }} :relro :dynamic
  .got : {{ *(.got) *(.igot) }} :relro
  .got.plt : {{ *(.got.plt) *(.igot.plt) }} :relro
  .data.rel.ro : {{ *(.data.rel.ro .data.rel.ro.*) }} :relro
  .relro_end {relro + relro_size - 1:#x} : {{ BYTE(0) }} :relro
  . = {data:#x};
  .data : {{ KEEP(*places.o(.data)) *(.data .data.*) }} :data
  sce_process_param : {{ KEEP(*(sce_process_param)) }} :data
  .data_end {data + data_size - 1:#x} : {{ BYTE(0) }} :data
  .bss : {{ *(.bss .bss.*) *(COMMON) }} :data
  .image_end {image_end - 1:#x} (NOLOAD) : {{ BYTE(0) }} :data
  /DISCARD/ : {{ *(.eh_frame*) *(.note*) *(.comment) *(.interp) }}
}}
"""


def build_executable(cc, source):
    """The 1.11 executable as a plain console module and as a fake-signed container, with the
    program headers of the module."""
    segments, rows = eboot_tables(source)
    blocks = place_blocks(source) + game_functions(source)
    guest_dir = os.path.join(source, "tests", "guest")
    with open(os.path.join(guest_dir, "release_exe.json")) as f:
        manifest = json.load(f)
    with tempfile.TemporaryDirectory() as work:
        places = os.path.join(work, "places.S")
        with open(places, "w") as f:
            f.write(places_source(blocks, rows, segments))
        script = os.path.join(work, "release.ld")
        with open(script, "w") as f:
            f.write(link_script(segments))
        host = guest.compile_sources(
            cc, [places, os.path.join(guest_dir, "release_exe.c")], "exe", guest.SDK_DEFAULT,
            "release_main", ["-fno-asynchronous-unwind-tables", "-Wl,-T," + script,
                             "-DRELEASE_UNLOCKED_TROPHY=%d" % UNLOCKED_TROPHY,
                             "-DRELEASE_UNLOCK_FRAME=%d" % UNLOCK_FRAME], work)
    module, phdrs = guest.convert(guest.HostElf(host), manifest, "exe", manifest["module"])
    check_executable(module, phdrs, segments, rows)
    return module, phdrs, rows


def check_executable(module, phdrs, segments, rows):
    """The fit test's own walk over the module, so that a layout the host linker changed fails
    here and not in the program."""
    mapped = [ph for ph in phdrs if ph[0] in (guest.PT_LOAD, guest.PT_SCE_RELRO)]
    # A console program header here: type, flags, offset, address, 0, size in the file, ...
    if [(ph[3], ph[5]) for ph in mapped] != list(segments):
        raise ReleaseError("the executable's segments %s are not the fit table's %s" % (
            [(hex(ph[3]), hex(ph[5])) for ph in mapped], [(hex(a), hex(b)) for a, b in segments]))
    for game_address, expected in rows:
        target = game_address - LINK_BASE
        for ph in phdrs:
            if (ph[0] == guest.PT_LOAD and ph[3] <= target and
                    target + len(expected) <= ph[3] + ph[5]):
                at = ph[2] + target - ph[3]
                if module[at:at + len(expected)] != expected:
                    raise ReleaseError("the executable's bytes at %#x are not the fit table's" %
                                       game_address)
                break
        else:
            raise ReleaseError("row %#x is outside the executable's segments" % game_address)


def unfitting(module, phdrs, rows):
    """The same executable with the first unpatched byte changed, as an older version has it."""
    game_address, expected = rows[0]
    target = game_address - LINK_BASE
    ph = next(ph for ph in phdrs if ph[0] == guest.PT_LOAD and ph[3] <= target < ph[3] + ph[5])
    at = ph[2] + target - ph[3]
    changed = bytearray(module)
    changed[at] = expected[0] ^ 0xFF
    return bytes(changed)


# ---- The other files of a dump ------------------------------------------------------------------

def param_sfo(title_id, version, category):
    """A parameter file in the console's layout: keys sorted, values at their maximum lengths."""
    maxima = {"CONTENT_ID": 48, "TITLE": 128, "TITLE_ID": 12, "APP_VER": 8, "VERSION": 8,
              "CATEGORY": 4}
    entries = sorted({
        "APP_TYPE": 1, "APP_VER": version, "ATTRIBUTE": 0, "CATEGORY": category,
        "CONTENT_ID": "UP0000-%s_00-QUILLON000000000" % title_id, "SYSTEM_VER": 0x04508101,
        "TITLE": TITLE, "TITLE_ID": title_id, "VERSION": version,
    }.items())
    keys, index, data = b"", b"", b""
    for key, value in entries:
        if isinstance(value, int):
            raw, fmt, size = struct.pack("<I", value), 0x0404, 4
        else:
            raw, fmt = value.encode() + b"\0", 0x0204
            size = maxima.get(key, guest.align(len(raw) + 1, 4))
        index += struct.pack("<HHIII", len(keys), fmt, len(raw), size, len(data))
        keys += key.encode() + b"\0"
        data += raw + b"\0" * (size - len(raw))
    keys += b"\0" * (guest.align(len(keys), 4) - len(keys))
    key_table = 0x14 + len(index)
    return (b"\0PSF" + struct.pack("<IIII", 0x101, key_table, key_table + len(keys),
                                   len(entries)) + index + keys + data)


def npbind(ids):
    """npbind.dat naming the NP communication ids in order."""
    out = bytearray(128)
    out[0:4] = b"\xD2\x94\xA0\x18"
    out[24:32] = struct.pack(">Q", len(ids))
    for np_id in ids:
        for value in (np_id.encode(), b"0", b"", b""):
            out += struct.pack(">HH", 0x10, len(value)) + value
        out += bytes(152)
    return bytes(out + bytes(20))


def trophy_package(entries):
    """A trophy package holding (name, bytes) entries, its XML in the clear."""
    head = bytearray(0x60 + 0x40 * len(entries))
    head[0:4] = b"\xDC\xA2\x4D\x00"
    head[4:8] = struct.pack(">I", 3)
    head[0x10:0x18] = struct.pack(">II", len(entries), 0x40)
    body = b""
    for i, (name, data) in enumerate(entries):
        at = 0x60 + 0x40 * i
        head[at:at + len(name)] = name.encode()
        head[at + 0x20:at + 0x30] = struct.pack(">QQ", len(head) + len(body), len(data))
        body += data
    head[8:16] = struct.pack(">Q", len(head) + len(body))
    return bytes(head) + body


# The trophies: (id, grade, name, detail). The game unlocks one of them after a number of
# frames: five seconds in, once the renderer's first frames of the world, slow on a software
# driver, are behind it, so that the pop-up's seconds pass on the screen.
TROPHIES = [(0, "B", "First Steps", "Start the game."),
            (1, "B", "Still Running", "Keep the game running for a while.")]
UNLOCKED_TROPHY = 1
UNLOCK_FRAME = 300


def trophy_files():
    config = ['<?xml version="1.0" encoding="UTF-8"?>', '<trophyconf version="1.0">',
              "  <npcommid>%s</npcommid>" % NP_COMM_ID, "  <title-name>%s</title-name>" % TITLE,
              "  <title-detail>The synthetic release's trophies.</title-detail>"]
    texts = list(config)
    for trophy_id, grade, name, detail in TROPHIES:
        config.append('  <trophy id="%03d" hidden="no" ttype="%s" pid="-1"/>' % (trophy_id, grade))
        texts.append('  <trophy id="%03d" hidden="no" ttype="%s" pid="-1"><name>%s</name>'
                     '<detail>%s</detail></trophy>' % (trophy_id, grade, name, detail))
    config.append("</trophyconf>")
    texts.append("</trophyconf>")
    icon = imaging.encode_png_rgba(2, 2, bytes([200, 150, 40, 255] * 4))
    entries = [("TROPCONF.XML", ("\n".join(config) + "\n").encode()),
               ("TROP.XML", ("\n".join(texts) + "\n").encode()), ("ICON0.PNG", icon)]
    entries += [("TROP%03d.PNG" % trophy_id, icon) for trophy_id, _, _, _ in TROPHIES]
    return trophy_package(entries)


# The splash picture: four quadrants of known colours, which the splash fits to the window.
SPLASH_SIZE = (160, 90)
SPLASH_COLOURS = [(210, 40, 40), (40, 190, 70), (40, 70, 210), (230, 200, 40)]


def splash_picture():
    width, height = SPLASH_SIZE
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            quadrant = (2 if y >= height // 2 else 0) + (1 if x >= width // 2 else 0)
            pixels += bytes(SPLASH_COLOURS[quadrant]) + b"\xff"
    return imaging.encode_png_rgba(width, height, bytes(pixels))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_release(out, module, phdrs, rows):
    title_id = make_game_lists.TITLE_IDS[0]
    base = os.path.join(out, title_id)
    update = os.path.join(out, title_id + "-patch")
    write(os.path.join(base, "sce_sys", "param.sfo"), param_sfo(title_id, "01.00", "gd"))
    write(os.path.join(update, "sce_sys", "param.sfo"), param_sfo(title_id, "01.11", "gp"))
    write(os.path.join(base, "eboot.bin"),
          guest.wrap_self(unfitting(module, phdrs, rows), phdrs, "exe"))
    write(os.path.join(update, "eboot.bin"), guest.wrap_self(module, phdrs, "exe"))
    for archive in make_game_lists.ARCHIVES:
        folder = base if archive in make_game_lists.BASE_ARCHIVES else update
        write(os.path.join(folder, archive + ".psarc"), make_game_lists.archive_bytes(archive))
    write(os.path.join(base, "sce_sys", "npbind.dat"), npbind([NP_COMM_ID]))
    write(os.path.join(base, "sce_sys", "trophy", "trophy00.trp"), trophy_files())
    write(os.path.join(base, "sce_sys", "pic1.png"), splash_picture())
    write(os.path.join(base, "sce_sys", "icon0.png"),
          imaging.encode_png_rgba(2, 2, bytes([40, 70, 210, 255] * 4)))
    # What the release holds, for the tests that run it; a file, so the folder search passes
    # over it.
    description = {
        "title_id": title_id, "title": TITLE, "base": title_id, "update": title_id + "-patch",
        "base_version": "01.00", "update_version": "01.11",
        "archives": {archive: title_id if archive in make_game_lists.BASE_ARCHIVES
                     else title_id + "-patch" for archive in make_game_lists.ARCHIVES},
        "np_comm_id": NP_COMM_ID,
        "trophies": [{"id": i, "grade": g, "name": n, "detail": d} for i, g, n, d in TROPHIES],
        "unlocked_trophy": UNLOCKED_TROPHY, "unlock_frame": UNLOCK_FRAME,
        "splash": {"size": list(SPLASH_SIZE), "colours": [list(c) for c in SPLASH_COLOURS]},
    }
    write(os.path.join(out, "release.json"),
          (json.dumps(description, indent=2, sort_keys=True) + "\n").encode())


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cc", default="cc")
    parser.add_argument("--source", required=True, help="the repository root")
    parser.add_argument("--out", required=True, help="the release's folder")
    args = parser.parse_args(argv)
    try:
        check_lists(args.source)
        module, phdrs, rows = build_executable(args.cc, args.source)
        # Written beside the folder and moved in whole, so that a run never sees half a release.
        staging = args.out + ".staging"
        shutil.rmtree(staging, ignore_errors=True)
        write_release(staging, module, phdrs, rows)
        shutil.rmtree(args.out, ignore_errors=True)
        os.rename(staging, args.out)
    except (ReleaseError, guest.ToolError, OSError) as error:
        print("make_synthetic_release: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
