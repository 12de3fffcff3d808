#!/usr/bin/env python3
"""Renames a SPIR-V module's entry points from "main" (all glslc writes) to another name.

usage: rename_spirv_entry.py IN.spv NAME OUT.spv
"""
import struct
import sys


def main():
    source, name, target = sys.argv[1:4]
    with open(source, "rb") as f:
        data = f.read()
    if len(data) % 4 != 0 or len(data) < 20:
        sys.exit(f"{source}: not a SPIR-V module")
    words = list(struct.unpack(f"<{len(data) // 4}I", data))
    if words[0] != 0x07230203:
        sys.exit(f"{source}: not a SPIR-V module")
    raw = name.encode() + b"\0"
    raw += b"\0" * (-len(raw) % 4)
    name_words = list(struct.unpack(f"<{len(raw) // 4}I", raw))
    out = words[:5]
    i = 5
    renamed = 0
    while i < len(words):
        count, opcode = words[i] >> 16, words[i] & 0xFFFF
        if count == 0 or i + count > len(words):
            sys.exit(f"{source}: malformed instruction at word {i}")
        inst = words[i:i + count]
        if opcode == 15:  # OpEntryPoint: model, id, name, interface ids
            text = struct.pack(f"<{count - 3}I", *inst[3:])
            end = text.index(b"\0")
            if text[:end] == b"main":
                rest = inst[3 + (end + 4) // 4:]
                inst = [0, inst[1], inst[2]] + name_words + rest
                inst[0] = (len(inst) << 16) | 15
                renamed += 1
        out += inst
        i += count
    if renamed == 0:
        sys.exit(f"{source}: no entry point named main")
    with open(target, "wb") as f:
        f.write(struct.pack(f"<{len(out)}I", *out))


if __name__ == "__main__":
    main()
