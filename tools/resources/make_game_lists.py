#!/usr/bin/env python3
"""Writes Orvane's stand-ins for the built-in files that are derived from the real game: the
patch list, the dump reference list and the prompt packs. They keep the exact formats and the
names the program looks for, but carry no data taken from the game:

- the patch list has every patch by name, category and default, each with an empty PatchList;
- the dump reference list describes four small made-up archives, built here in the real
  archive format (`archive_bytes`), so that the test build's synthetic release carries the very
  archives the list describes;
- the prompt packs rebuild those made-up members with real, working deltas.

The title ids are placeholders. Everything is deterministic.

    python3 tools/resources/make_game_lists.py [repository root]
"""

import binascii
import hashlib
import json
import os
import struct
import sys
from xml.sax.saxutils import escape

TITLE_IDS = ["CUSA00001", "CUSA00002", "CUSA00003", "CUSA00004", "CUSA00005"]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# ---- Patch list ---------------------------------------------------------------------------------

FIXED_SIZES = [
    ("16:10", "16:10", "968x604 1280x800 1600x1000 1920x1200 2560x1600 3840x2400 5120x3200 "
     "7680x4800"),
    ("3:2", "3:2", "968x648 1280x856 1600x1064 1920x1280 2560x1704 3840x2560 5120x3416 "
     "7680x5120"),
    ("4:3", "4:3", "968x728 1280x960 1600x1200 1920x1440 2560x1920 3840x2880 5120x3840 "
     "7680x5760"),
    ("18:9", "18:9", "1088x544 1440x720 1800x900 2160x1080 2880x1440 4320x2160 5760x2880 "
     "8640x4320"),
    ("19:9", "19:9", "1152x544 1520x720 1904x900 2280x1080 3040x1440 4560x2160 6080x2880 "
     "9120x4320"),
    ("19.5:9", "19.5:9", "1176x544 1560x720 1952x900 2344x1080 3120x1440 4680x2160 6240x2880 "
     "9360x4320"),
    ("20:9", "20:9", "1208x544 1600x720 2000x900 2400x1080 3200x1440 4800x2160 6400x2880 "
     "9600x4320"),
    ("Ultrawide 21:9", "Ultrawide 21:9 (7:3)", "1272x544 1680x720 2104x900 2520x1080 3360x1440 "
     "5040x2160 6720x2880 10080x4320"),
    ("Ultrawide 2.39:1", "Ultrawide 2.39:1", "1304x544 1720x720 2152x900 2584x1080 3440x1440 "
     "5160x2160 6880x2880 10328x4320"),
    ("Ultrawide 21:10", "Ultrawide 21:10", "1144x544 1512x720 1888x900 2272x1080 3024x1440 "
     "4536x2160 6048x2880 9072x4320"),
    ("Super ultrawide 32:9", "Super ultrawide 32:9", "1936x544 2560x720 3200x900 3840x1080 "
     "5120x1440 7680x2160 10240x2880 15360x4320"),
    ("Super ultrawide 32:10", "Super ultrawide 32:10", "1744x544 2304x720 2880x900 3456x1080 "
     "4608x1440 6912x2160 9216x2880 13824x4320"),
]

UPSCALING = [
    ("16:9", "16:9", ["544p", "720p", "900p", "1080p", "1440p", "4K", "5K", "8K"]),
    ("16:10", "16:10", ["604p", "800p", "1000p", "1200p", "1600p", "4K", "5K", "8K"]),
    ("Ultrawide 21:9", "21:9", ["544p", "720p", "900p", "1080p", "1440p", "4K", "5K", "8K"]),
    ("Ultrawide 2.39:1", "2.39:1", ["544p", "720p", "900p", "1080p", "1440p", "4K", "5K", "8K"]),
    ("Ultrawide 21:10", "21:10", ["544p", "720p", "900p", "1080p", "1440p", "4K", "5K", "8K"]),
    ("Super ultrawide 32:9", "32:9", ["544p", "720p", "900p", "1080p", "1440p", "4K", "5K", "8K"]),
    ("Super ultrawide 32:10", "32:10",
     ["544p", "720p", "900p", "1080p", "1440p", "4K", "5K", "8K"]),
]

COSTUMES = ["Nyxa 1.0", "Nyxa 2.0", "Korvin 1.0", "Korvin 2.0", "Tamsel 1.0", "Tamsel 2.0",
            "Brann 1.0", "Ilse 1.0", "Ilse 2.0", "Odo 1.0", "Veyra 1.0", "Veyra 2.0", "Pell 1.0",
            "Marrow 1.0", "Shifter 2.0"]


def patches():
    """(name, category or None, enabled, patch version), in list order."""
    rows = [("Skip Intro", "Essentials", False, "1.0")]
    for fps in (40, 60, 90, 120, 144):
        rows.append((f"{fps}fps v5.0 (READ NOTES)", None, False, "5.0"))
    for fps in (40, 60, 90, 120, 144, 165, 240, 360):
        rows.append((f"{fps}fps v6.0 test (READ NOTES)", None, fps == 144, "6.0"))
    debug, cheats = "Debug and hidden levels", "Cheats and unlocks"
    rows.append(("Boot with loose files exclusively (READ NOTES)", debug, False, "2.0"))
    rows.append(("30 fps Crash fix (GNF readiness check)", "Essentials", False, "1.1"))
    rows.append(("Infinite Precious Gems", cheats, False, "1.0"))
    for costume in COSTUMES:
        rows.append((f"Shifter 1.0 costume -> {costume}", "Costumes", False, "1.0"))
    for name in ("Infinite Vell Energy", "Infinite Special Attck", "Invincible Player",
                 "Unlock All Costumes", "Unlock All Gestures", "Raise Stasis Field Limit to 15"):
        rows.append((name, cheats, False, "1.0"))
    for name in ("Print+DebugPrint Fixes", "Episode Select (All Complete)",
                 "Demo Timer Never Expires"):
        rows.append((name, debug, False, "1.0"))
    rows.append(("Unlock All Photo Items", cheats, False, "1.0"))
    rows.append(("Grant Every Token Reward Once (Free Roam)", cheats, False, "1.0"))
    for name in ("Load hidden Levels (ENABLE FIRST)", "Load hidden Level test_hud_select",
                 "Load hidden Level test_sound", "Load hidden Level root_E3"):
        rows.append((name, debug, False, "1.0"))
    for region in ("ENABLE FIRST", "Japan", "America", "Europe", "G", "Asia", "C", "Free"):
        rows.append((f"Force Region ({region})", "Force region", False, "1.0"))
    rows.append(("Swap Confirm/Cancel to Western layout (Cross confirms)", "Essentials", False,
                 "1.0"))
    for name in ("half pedestrian density", "quarter pedestrian density",
                 "no ambient crowds at all", "disable dynamic shadows",
                 "half particle density (smoke, dust, debris)", "halve FX capacity budget"):
        rows.append((f"Performance: {name}", "Performance", False, "1.0"))

    no_upscaling = "Resolution/No upscaling/"
    for name in ("Resolution 424x240 (240p, 16:9)", "Resolution 640x360 (360p, 16:9)",
                 "Resolution 968x544 (544p, 16:9)", "Resolution 1280x720 (720p, 16:9)",
                 "Resolution 1600x900 (900p, 16:9)", "Resolution 2560x1440 (1440p, 16:9)",
                 "Resolution 3840x2160 (2160p, 16:9) (READ NOTES)",
                 "Resolution 5120x2880 (5K, 16:9) (READ NOTES)",
                 "Resolution 7680x4320 (8K, 16:9) (READ NOTES)"):
        rows.append((name, no_upscaling + "16:9", False, "1.0"))
    for category, prefix, sizes in FIXED_SIZES:
        sizes = sizes.split()
        super_wide = category.startswith("Super ultrawide")
        for k, size in enumerate(sizes):
            name = f"{prefix} {size}"
            if k == 4 and super_wide:
                name += " (READ NOTES)"
            elif k >= 5:
                name += " (%s) (READ NOTES)" % ("4K", "5K", "8K")[k - 5]
            rows.append((name, no_upscaling + category, False, "1.0"))
    for name in ("Aspect 21:9 anamorphic (display stretch)",
                 "Aspect 16:10 anamorphic (display stretch)"):
        rows.append((name, no_upscaling + "Display stretch", False, "1.0"))
    for category, aspect, outputs in UPSCALING:
        for output in outputs:
            for mode in ("Quality", "Balanced", "Performance", "Ultra Performance"):
                rows.append((f"{output} {mode} ({aspect}) (READ NOTES)",
                             "Resolution/Upscaling/" + category, False, "1.0"))
    return rows


def patch_list():
    rows = patches()
    assert len(rows) == 393 and sum(1 for row in rows if row[2]) == 1
    attr = lambda text: escape(text, {'"': "&quot;"})  # noqa: E731
    lines = ['<?xml version="1.0"?>', "<Patch>", "    <TitleID>"]
    lines += [f"        <ID>{title}</ID>" for title in TITLE_IDS]
    lines.append("    </TitleID>")
    for name, category, enabled, version in rows:
        parts = ['Title="Quillon"', f'Name="{attr(name)}"']
        if category is not None:
            parts.append(f'Category="{attr(category)}"')
        if "(READ NOTES)" in name:
            parts.append('Note="Placeholder entry: the lines of this patch are not part of '
                         'this list."')
        parts += ['Author="Orvane"', f'PatchVer="{version}"', 'AppVer="01.11"',
                  'AppElf="eboot.bin"', f'isEnabled="{"true" if enabled else "false"}"']
        lines.append(f"    <Metadata {' '.join(parts)}>")
        lines.append("        <PatchList>")
        lines.append("        </PatchList>")
        lines.append("    </Metadata>")
    lines.append("</Patch>")
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


# ---- A made-up game: archives, members and their bytes ------------------------------------------

def stream(label, size):
    """Deterministic bytes for a label."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{label}:{counter}".encode()).digest()
        counter += 1
    return bytes(out[:size])


def size_of(label, low, high):
    return low + int.from_bytes(hashlib.sha256(label.encode()).digest()[:4], "little") % (
        high - low)


# archive -> the titles of each of its forms; the members are below
ARCHIVES = {
    "Quillarc_Chunk0": [TITLE_IDS[0:4]],
    "Quillarc_Chunk1": [TITLE_IDS[0:4]],
    "Quillarc_Patch_Chunk0": [TITLE_IDS[0:2], TITLE_IDS[2:3]],
    "Quillarc_Patch_Chunk1": [TITLE_IDS[0:3]],
}
# The base game's archives; the update brings the others.
BASE_ARCHIVES = ["Quillarc_Chunk0", "Quillarc_Chunk1"]

MEMBERS = {
    "Quillarc_Chunk0": [
        "gui/prompts/button_cross.gnf", "gui/prompts/button_circle.gnf",
        "gui/prompts/button_square.gnf", "gui/prompts/button_triangle.gnf",
        "gui/prompts/button_touchpad.gnf", "gui/prompts/keyboard_keys.gnf",
        "gui/fonts/glyphs_main.fnt", "levels/hub/hub_main.lvl", "levels/hub/hub_lighting.lvl",
        "audio/ui/menu_confirm.bnk",
    ],
    "Quillarc_Chunk1": [
        "gui/text/english.txb", "gui/text/french.txb", "gui/text/german.txb",
        "gui/text/japanese.txb", "props/halloween/pumpkin.mdl", "props/halloween/pumpkin.gnf",
        "props/photo/frame_01.gnf", "characters/shifter/shifter_10.mdl",
    ],
    "Quillarc_Patch_Chunk0": [
        "gui/prompts/button_options.gnf", "gui/text/english_patch.txb",
        "gui/text/french_patch.txb", "config/input_defaults.cfg", "config/region.cfg",
        "levels/hub/hub_patch.lvl",
    ],
    "Quillarc_Patch_Chunk1": [
        "levels/episode_select/menu.lvl", "props/photo/frame_02.gnf", "audio/ui/trophy.bnk",
    ],
}


def member_sizes(archive, path):
    forms = len(ARCHIVES[archive])
    first = size_of(f"{archive}/{path}", 2048, 6144)
    if forms == 1:
        return [first]
    # In the two-form archive the first release's text tables are 96 bytes and its level 8000
    # bytes longer: its archive is the larger by 8192 bytes, as in the game's own list.
    longer = 96 if path.endswith(".txb") else 8000 if path.endswith(".lvl") else 0
    return [first + longer, first]


def original(archive, path):
    """The bytes of the member as the first form of the made-up game holds them."""
    return stream(f"original {archive}/{path}", member_sizes(archive, path)[0])


def member_bytes(archive, path, form):
    """The member's bytes in a form of its archive: those of the first form where the sizes
    agree."""
    sizes = member_sizes(archive, path)
    if form == 0 or sizes[form] == sizes[0]:
        return original(archive, path)
    return stream(f"form {form} {archive}/{path}", sizes[form])


def crc(data):
    return "%08x" % (binascii.crc32(data) & 0xFFFFFFFF)


# ---- The archives themselves: the published PlayStation archive layout, big-endian ------------

PSARC_BLOCK = 65536
PSARC_ENTRY = 30


def archive_bytes(archive, form=0):
    """A form of a made-up archive: header, table of contents (the manifest first, then one
    entry per member with the MD5 of its path), the block-size table and the blocks. Every
    block is stored as it is: each file fits in one block, and a block shorter than the block
    size that holds the whole rest of its file is read without inflating."""
    paths = MEMBERS[archive]
    files = ["\n".join(paths).encode("ascii")]
    files += [member_bytes(archive, path, form) for path in paths]
    assert all(0 < len(data) < PSARC_BLOCK for data in files)
    count = len(files)
    toc_length = 32 + count * PSARC_ENTRY + 2 * count
    header = b"PSAR" + struct.pack(">IIIIIII", 0x00010004, int.from_bytes(b"zlib", "big"),
                                   toc_length, PSARC_ENTRY, count, PSARC_BLOCK, 0)
    entries, sizes, blocks = b"", b"", b""
    offset = toc_length
    for index, data in enumerate(files):
        digest = bytes(16) if index == 0 else hashlib.md5(paths[index - 1].encode()).digest()
        entries += digest + struct.pack(">I", index) + len(data).to_bytes(5, "big") + \
            offset.to_bytes(5, "big")
        sizes += struct.pack(">H", len(data))
        blocks += data
        offset += len(data)
    return header + entries + sizes + blocks


def table_of_contents(data):
    return data[:struct.unpack_from(">I", data, 12)[0]]


def dump_list():
    lines = [
        "# Orvane dump reference list (placeholder data for a made-up dump, in the real format).",
        "# 'archive NAME' starts an archive (its file name without .psarc). Each form of it has",
        "# 'form SIZE TOC-SHA256', 'whole FILE-SHA256' and 'titles ID...' lines. Each member is",
        "# 'SIZE PATH-MD5', with one size per form joined by ',' where the forms differ.",
        "# Fields are separated by single spaces; empty lines are skipped.",
        "",
    ]
    for archive, forms in ARCHIVES.items():
        lines.append(f"archive {archive}")
        if len(forms) > 1:
            assert len(archive_bytes(archive, 0)) - len(archive_bytes(archive, 1)) == 8192
        for k, titles in enumerate(forms):
            data = archive_bytes(archive, k)
            toc = hashlib.sha256(table_of_contents(data)).hexdigest()
            whole = hashlib.sha256(data).hexdigest()
            lines.append(f"form {len(data)} {toc}")
            lines.append(f"whole {whole}")
            lines.append("titles " + " ".join(titles))
        for path in MEMBERS[archive]:
            sizes = member_sizes(archive, path)
            field = str(sizes[0]) if len(set(sizes)) == 1 else ",".join(map(str, sizes))
            lines.append(f"{field} {hashlib.md5(path.encode()).hexdigest()}")
        lines.append("")
    return "\n".join(lines).encode("ascii")


# ---- Prompt packs -------------------------------------------------------------------------------

def gpd_delta(source, output):
    """A GPD1 delta that rebuilds `output` from `source`: the longest common head and tail are
    copied, the middle is inserted."""
    head = 0
    while head < min(len(source), len(output)) and source[head] == output[head]:
        head += 1
    tail = 0
    while (tail < min(len(source), len(output)) - head and
           source[len(source) - 1 - tail] == output[len(output) - 1 - tail]):
        tail += 1
    ops = []
    if head:
        ops.append(struct.pack("<BII", 0, 0, head))
    middle = output[head:len(output) - tail]
    if middle:
        ops.append(struct.pack("<BI", 1, len(middle)) + middle)
    if tail:
        ops.append(struct.pack("<BII", 0, len(source) - tail, tail))
    return b"GPD1" + struct.pack("<III", len(source), len(output), len(ops)) + b"".join(ops)


def rebuilt(pack, archive, path, data, grow):
    """The pack's version of a member: a stretch in the middle redrawn, longer by `grow`."""
    start = len(data) // 3
    new = stream(f"{pack} {archive}/{path}", 96 + grow)
    return data[:start] + new + data[start + 96:]


# pack -> (manifest head, members [(archive, path, grow, sources)], extra files)
PAD_MEMBERS = [
    ("Quillarc_Chunk0.psarc", "gui/prompts/button_cross.gnf", 0, []),
    ("Quillarc_Chunk0.psarc", "gui/prompts/button_circle.gnf", 0, []),
    ("Quillarc_Chunk1.psarc", "gui/text/english.txb", 40, []),
    ("Quillarc_Patch_Chunk0.psarc", "gui/prompts/button_options.gnf", 0,
     [("Quillarc_Chunk0.psarc", "gui/prompts/button_touchpad.gnf")]),
]

INPUT_INI = (
    "touchpad_swipe_combo_enabled = true\n"
    "touchpad_swipe_combo_hold = l3\n"
    "touchpad_swipe_combo_up = triangle\n"
    "touchpad_swipe_combo_down = cross\n"
    "touchpad_swipe_combo_left = square\n"
    "touchpad_swipe_combo_right = circle\n"
    "touchpad_swipe_combo_hold_passthrough = false\n"
).encode("ascii")


def slots():
    rows = []
    buttons = [("cross", 0), ("circle", 35264), ("square", 51904), ("triangle", 597200)]
    for index, (button, offset) in enumerate(buttons):
        rows.append({
            "index": index,
            "archive": "Quillarc_Chunk0.psarc",
            "member": "gui/prompts/keyboard_keys.gnf" if offset else
                      "gui/prompts/button_cross.gnf",
            "offset": offset,
            "button": button,
            "center": [32, 32],
            "cap": 20,
            "max_width": 48,
            "style": "color",
            "rgb": [255, 255, 255],
        })
    return {"format": 1, "slots": rows}


PACKS = {
    "halloween": ({"format": 3, "game": "QLN", "mod": "halloween",
                   "version": "2026.10.25+d89de91e"},
                  [("Quillarc_Chunk1.psarc", "props/halloween/pumpkin.gnf", 0, []),
                   ("Quillarc_Chunk1.psarc", "props/halloween/pumpkin.mdl", 128, [])], {}),
    "keyboard": ({"format": 1, "game": "QLN", "layout": "keyboard", "version": "2026.11.27",
                  "motion_controls": True},
                 [("Quillarc_Chunk0.psarc", "gui/prompts/button_cross.gnf", 0, []),
                  ("Quillarc_Chunk0.psarc", "gui/prompts/keyboard_keys.gnf", 0, [])],
                 {"slots.json": (json.dumps(slots(), indent=2) + "\n").encode("ascii")}),
    "playstation": ({"format": 2, "game": "QLN", "layout": "playstation",
                     "version": "2026.11.25", "motion_controls": True},
                    [("Quillarc_Patch_Chunk0.psarc", "gui/prompts/button_options.gnf", 0, [])],
                    {}),
}
for _layout in ("steamcontroller", "steamdeck", "switch", "xbox"):
    PACKS[_layout] = ({"format": 2, "game": "QLN", "layout": _layout, "version": "2026.12.03",
                       "motion_controls": True}, PAD_MEMBERS, {"input.ini": INPUT_INI})


def prompt_pack(name):
    head, members, extra = PACKS[name]
    files = dict(extra)
    entries = []
    for number, (archive, path, grow, sources) in enumerate(members, start=1):
        if name == "playstation":
            number = 0
        stem = archive[:-len(".psarc")]
        data = original(stem, path)
        source = data
        entry = {"archive": archive, "path": path, "orig_size": len(data),
                 "orig_crc32": crc(data)}
        source_entries = []
        for source_archive, source_path in sources:
            extra_bytes = original(source_archive[:-len(".psarc")], source_path)
            source += extra_bytes
            source_entries.append({"archive": source_archive, "path": source_path,
                                   "size": len(extra_bytes), "crc32": crc(extra_bytes)})
        output = rebuilt(name, stem, path, data, grow)
        delta_name = "deltas/%04d.gpd" % number
        entry.update({"new_size": len(output), "new_crc32": crc(output), "delta": delta_name})
        if source_entries:
            entry["sources"] = source_entries
        entries.append(entry)
        files[delta_name] = gpd_delta(source, output)
    manifest = dict(head)
    manifest["members"] = entries
    if name == "halloween":
        manifest["code"] = []
    files["pack.json"] = (json.dumps(manifest, indent=2) + "\n").encode("ascii")
    return files


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    res = os.path.join(root, "src", "resources")
    write(os.path.join(res, "patches", "Quillon-Orbis.xml"), patch_list())
    write(os.path.join(res, "dumps", "quillon.txt"), dump_list())
    for name in PACKS:
        for relative, data in prompt_pack(name).items():
            write(os.path.join(res, "prompt_mods", "QLN", name, relative), data)
    print("patch list, dump list and prompt packs written under", res)


if __name__ == "__main__":
    main()
