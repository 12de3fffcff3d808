#!/usr/bin/env python3
"""The console's system-module table.

    gen_sysmodule_table.py DATA OUTPUT_CPP   writes the C++ table from the data file (the build runs this)

Each row of the data file gives the row's index in the console's order, the id the game names it
by ("0": the game cannot name it), its base name, its kind flags, and its dependency list: row
indices, the row itself first, then what it needs, in load order reversed. "preload" lists the
rows the start-up preload loads, in order.
"""
import json
import sys

FLAGS = {"FlagGameLibrary", "FlagDebug", "FlagNeoModel", "FlagNeoMode"}


def fail(message):
    sys.exit("gen_sysmodule_table.py: " + message)


def main(data_path, output_path):
    with open(data_path, encoding="utf-8") as data_file:
        data = json.load(data_file)
    rows = data["rows"]
    seen = set()
    for row in rows:
        index = row["index"]
        if index in seen:
            fail(f"row {index} stands twice")
        seen.add(index)
        if not set(row["flags"]) <= FLAGS:
            fail(f"row {index} has an unknown flag")
        if row["dependencies"] and row["dependencies"][0] != index:
            fail(f"row {index}: its dependency list does not start with the row itself")
        int(row["id"], 16)
    out = [
        "// Written by tools/gen_sysmodule_table.py from the system-module data file.",
        "#include <array>",
        "#include <span>",
        "",
        '#include "core/libraries/sysmodule/sysmodule_internal.h"',
        "",
        "namespace Libraries::SysModule {",
        "",
        "namespace {",
        "",
    ]
    for row in rows:
        deps = row["dependencies"]
        if deps:
            values = ", ".join(str(d) for d in deps)
            out.append(f"constexpr std::array<std::uint16_t, {len(deps)}> kDeps{row['index']}{{{values}}};")
    out += [
        "",
        "std::array<SysmoduleEntry, kModuleTableSize> MakeTable() {",
        "    std::array<SysmoduleEntry, kModuleTableSize> table{};",
        "    for (SysmoduleEntry& entry : table) {",
        "        entry.handle = -1;",
        "    }",
        "    const auto row = [&table](std::uint16_t index, std::uint32_t id, const char* name,",
        "                              std::uint32_t flags, std::span<const std::uint16_t> deps) {",
        "        table[index].id = id;",
        "        table[index].flags = flags;",
        "        table[index].name = name;",
        "        table[index].dependencies = deps.data();",
        "        table[index].dependency_count = static_cast<std::uint32_t>(deps.size());",
        "    };",
    ]
    for row in rows:
        flags = " | ".join(row["flags"]) if row["flags"] else "0"
        deps = f"kDeps{row['index']}" if row["dependencies"] else "{}"
        out.append(f'    row({row["index"]}, {row["id"]}, "{row["name"]}", {flags}, {deps});')
    preload = ", ".join(str(p) for p in data["preload"])
    out += [
        "    return table;",
        "}",
        "",
        "} // namespace",
        "",
        "std::array<SysmoduleEntry, kModuleTableSize> g_module_table = MakeTable();",
        "",
        f"const std::array<std::uint16_t, kPreloadModuleCount> kPreloadModules{{{preload}}};",
        "",
        "} // namespace Libraries::SysModule",
        "",
    ]
    with open(output_path, "w", encoding="utf-8") as output:
        output.write("\n".join(out))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        fail("usage: gen_sysmodule_table.py DATA OUTPUT_CPP")
    main(sys.argv[1], sys.argv[2])
