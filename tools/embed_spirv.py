#!/usr/bin/env python3
"""Writes a checked SPIR-V module as a C++ header: one array of its 32-bit words.

usage: embed_spirv.py MODULE.spv NAME HEADER
"""
import struct
import sys


def main():
    source, name, header = sys.argv[1:4]
    with open(source, "rb") as f:
        data = f.read()
    if len(data) % 4 != 0 or len(data) < 20:
        sys.exit(f"{source}: not a SPIR-V module")
    words = struct.unpack(f"<{len(data) // 4}I", data)
    if words[0] != 0x07230203:
        sys.exit(f"{source}: not a SPIR-V module")
    lines = []
    for i in range(0, len(words), 8):
        lines.append("    " + ", ".join(f"0x{w:08x}" for w in words[i:i + 8]) + ",")
    body = "\n".join(lines)
    text = (f"// Generated from {source.rsplit('/', 1)[-1]}; do not edit.\n"
            "#pragma once\n\n#include <cstdint>\n\nnamespace Shaders {\n\n"
            f"inline constexpr std::uint32_t {name}[] = {{\n{body}\n}};\n\n"
            "} // namespace Shaders\n")
    with open(header, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
