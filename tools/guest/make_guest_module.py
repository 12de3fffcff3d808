#!/usr/bin/env python3
"""Builds console modules from small C programs for the loader's tests.

The host compiler links the sources as a position-independent shared object (the executable
gets an entry symbol); this tool then rewrites the result as a console module: console program
headers, the dynamic-library data with console tags, imports renamed to "NID#L#M" after a
manifest, a process-parameter block (a module-parameter block for libraries) and, on request,
a fake-signed container around it.

The host linker keeps its own symbol, string, hash and relocation tables in a read-only segment
ahead of the code. They are rebuilt into the dynamic-library data, so that segment is dropped
and the image moved down to put the code at address 0, as in the console's files: executable
segments then hold only code and read-only data.

Manifest (JSON):
    {
      "module": "hello",                       # own module name (default: output stem)
      "imports": [                              # in order; ids count from 1
        {"library": "libTest", "module": "libTest",
         "functions": ["testReport"], "objects": ["testValue"], "tls": []}
      ]
    }

Standard library only.
"""

import argparse
import base64
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile

NID_SUFFIX = bytes.fromhex("518D64A635DED8C1E6B039B1C3E55230")
NID_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-"

PAGE = 0x4000

PT_LOAD, PT_DYNAMIC, PT_TLS = 1, 2, 7
PT_GNU_EH_FRAME, PT_GNU_RELRO = 0x6474E550, 0x6474E552
PT_SCE_DYNLIBDATA, PT_SCE_PROCPARAM = 0x61000000, 0x61000001
PT_SCE_MODULE_PARAM, PT_SCE_RELRO = 0x61000002, 0x61000010

DT_NULL, DT_NEEDED, DT_PLTRELSZ, DT_PLTGOT = 0, 1, 2, 3
DT_RELA, DT_RELASZ, DT_INIT, DT_FINI, DT_JMPREL = 7, 8, 12, 13, 23
DT_INIT_ARRAY, DT_FINI_ARRAY, DT_INIT_ARRAYSZ, DT_FINI_ARRAYSZ = 25, 26, 27, 28
DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ = 32, 33

DT_SCE_FINGERPRINT = 0x61000007
DT_SCE_ORIGINAL_FILENAME = 0x61000009
DT_SCE_MODULE_INFO = 0x6100000D
DT_SCE_NEEDED_MODULE = 0x6100000F
DT_SCE_MODULE_ATTR = 0x61000011
DT_SCE_EXPORT_LIB = 0x61000013
DT_SCE_IMPORT_LIB = 0x61000015
DT_SCE_EXPORT_LIB_ATTR = 0x61000017
DT_SCE_IMPORT_LIB_ATTR = 0x61000019
DT_SCE_HASH = 0x61000025
DT_SCE_PLTGOT = 0x61000027
DT_SCE_JMPREL = 0x61000029
DT_SCE_PLTREL = 0x6100002B
DT_SCE_PLTRELSZ = 0x6100002D
DT_SCE_RELA = 0x6100002F
DT_SCE_RELASZ = 0x61000031
DT_SCE_RELAENT = 0x61000033
DT_SCE_STRTAB = 0x61000035
DT_SCE_STRSZ = 0x61000037
DT_SCE_SYMTAB = 0x61000039
DT_SCE_SYMENT = 0x6100003B
DT_SCE_HASHSZ = 0x6100003D
DT_SCE_SYMTABSZ = 0x6100003F

R_NONE, R_RELATIVE, R_IRELATIVE = 0, 8, 37
PF_X, PF_W = 1, 2
SHF_ALLOC = 2
SHN_UNDEF, SHN_ABS = 0, 0xFFF1
# What the host linker puts in the read-only segment before the code; rebuilt, never mapped.
HOST_TABLE_SECTIONS = (".interp", ".hash", ".gnu.hash", ".dynsym", ".dynstr", ".gnu.version",
                       ".gnu.version_r", ".gnu.version_d", ".rela.dyn", ".rela.plt")
STT_OBJECT, STT_FUNC, STT_SECTION, STT_TLS = 1, 2, 3, 6
STB_LOCAL, STB_GLOBAL = 0, 1

ET_SCE_EXEC_ASLR, ET_SCE_DYNLIB = 0xFE10, 0xFE18
SDK_DEFAULT = 0x04508101

PROC_PARAM_SECTION = "sce_process_param"
MODULE_PARAM_SECTION = "sce_module_param"


class ToolError(Exception):
    pass


def nid(name):
    """The console's 11-character identifier of a symbol name."""
    if name.startswith("Func_") and len(name) == 21:
        value = int(name[5:], 16)
    else:
        digest = hashlib.sha1(name.encode() + NID_SUFFIX).digest()
        value = struct.unpack("<Q", digest[:8])[0]
    raw = base64.b64encode(struct.pack(">Q", value)).decode().rstrip("=")
    return raw.replace("/", "-")


def encode_id(value):
    """An id in the NID alphabet, most significant character first."""
    chars = NID_ALPHABET[value & 63]
    value >>= 6
    while value:
        chars = NID_ALPHABET[value & 63] + chars
        value >>= 6
    return chars


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


# --- host ELF -------------------------------------------------------------------------------


class HostElf:
    def __init__(self, data):
        self.data = data
        if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
            raise ToolError("input is not a 64-bit little-endian ELF file")
        (self.type, self.machine, _, self.entry, self.phoff, self.shoff, _, _, _, self.phnum,
         _, self.shnum, self.shstrndx) = struct.unpack_from("<HHIQQQIHHHHHH", data, 16)
        # (type, flags, offset, vaddr, filesz, memsz, align): the physical address dropped.
        self.phdrs = []
        for i in range(self.phnum):
            ph = struct.unpack_from("<IIQQQQQQ", data, self.phoff + 56 * i)
            self.phdrs.append(ph[:4] + ph[5:])
        self.sections = {}
        if self.shoff:
            raw = [struct.unpack_from("<IIQQQQIIQQ", data, self.shoff + 64 * i)
                   for i in range(self.shnum)]
            names = raw[self.shstrndx]
            for sh in raw:
                self.sections[self.cstr(names[4] + sh[0])] = sh
        self.dynamic = []
        for ph in self.phdrs:
            if ph[0] == PT_DYNAMIC:
                for pos in range(ph[2], ph[2] + ph[4], 16):
                    tag, value = struct.unpack_from("<qQ", data, pos)
                    if tag == DT_NULL:
                        break
                    self.dynamic.append((tag, value))

    def cstr(self, offset):
        end = self.data.index(b"\0", offset)
        return self.data[offset:end].decode()

    def segments(self, ptype):
        return [ph for ph in self.phdrs if ph[0] == ptype]

    def tag(self, tag, default=None):
        for t, v in self.dynamic:
            if t == tag:
                return v
        return default

    def va_to_offset(self, va):
        for ph in self.segments(PT_LOAD):
            if ph[3] <= va < ph[3] + ph[4]:
                return ph[2] + va - ph[3]
        raise ToolError("address %#x is not in the file" % va)

    def dynsyms(self):
        if ".dynsym" not in self.sections:
            return []
        sh = self.sections[".dynsym"]
        strtab = self.sections[".dynstr"][4]
        out = []
        for pos in range(sh[4], sh[4] + sh[5], 24):
            name, info, other, shndx, value, size = struct.unpack_from("<IBBHQQ", self.data, pos)
            out.append([self.cstr(strtab + name), info, other, shndx, value, size])
        return out

    def relocations(self, tag_offset, tag_size):
        offset, size = self.tag(tag_offset), self.tag(tag_size, 0)
        if offset is None:
            return []
        start = self.va_to_offset(offset)
        return [list(struct.unpack_from("<QQq", self.data, start + pos))
                for pos in range(0, size, 24)]


# --- console module -------------------------------------------------------------------------


class Strings:
    def __init__(self):
        self.data = bytearray(b"\0")
        self.index = {"": 0}

    def add(self, text):
        if text not in self.index:
            self.index[text] = len(self.data)
            self.data += text.encode() + b"\0"
        return self.index[text]


def read_manifest(path):
    if not path:
        return {}
    with open(path) as f:
        return json.load(f)


def build_dynlibdata(host, manifest, kind, module_name, shift):
    """Returns (bytes, offset of the dynamic table inside them, dynamic table size). Host
    addresses move down by `shift`."""
    strings = Strings()
    module_ids, imports = {}, {}
    libraries = []
    for lib_index, entry in enumerate(manifest.get("imports", []), start=1):
        module = entry.get("module", entry["library"])
        if module not in module_ids:
            module_ids[module] = len(module_ids) + 1
        libraries.append((lib_index, entry["library"], module_ids[module]))
        for key, stype in (("functions", STT_FUNC), ("objects", STT_OBJECT), ("tls", STT_TLS)):
            for name in entry.get(key, []):
                imports[name] = (lib_index, module_ids[module], stype)

    # Entry 0 stays null; entry 1 is a section symbol that RELATIVE entries name, as the
    # console's own files do. Host symbol i becomes i + 1.
    symbols = [(0, 0, 0, 0, 0, 0), (0, (STB_LOCAL << 4) | STT_SECTION, 0, 1, 0, 0)]
    for name, info, other, shndx, value, size in host.dynsyms()[1:]:
        bind = info >> 4
        if shndx not in (SHN_UNDEF, SHN_ABS) and (info & 0xF) != STT_TLS:
            value -= shift
        if shndx == 0:
            if name not in imports:
                raise ToolError("import %s is not in the manifest" % name)
            lib_id, mod_id, stype = imports[name]
            encoded = "%s#%s#%s" % (nid(name), encode_id(lib_id), encode_id(mod_id))
            symbols.append((strings.add(encoded), (bind << 4) | stype, other, 0, 0, 0))
        elif bind != STB_LOCAL and (info & 0xF) in (STT_FUNC, STT_OBJECT, STT_TLS):
            encoded = "%s#A#A" % nid(name)
            symbols.append((strings.add(encoded), info, other, shndx, value, size))
        else:
            symbols.append((strings.add(name), info, other, shndx, value, size))

    def convert(rels):
        out = []
        for offset, info, addend in rels:
            rtype, sym = info & 0xFFFFFFFF, info >> 32
            if rtype == R_NONE:
                continue
            # Symbol 0 stays "none" (this module, for the TLS types).
            sym = 1 if rtype == R_RELATIVE else (sym + 1 if sym else 0)
            if rtype in (R_RELATIVE, R_IRELATIVE):
                addend -= shift
            out.append(struct.pack("<QQq", offset - shift, (sym << 32) | rtype, addend))
        return b"".join(out)

    rela = convert(host.relocations(DT_RELA, DT_RELASZ))
    jmprel = convert(host.relocations(DT_JMPREL, DT_PLTRELSZ))

    original = strings.add(module_name + (".elf" if kind == "exe" else ".prx"))
    own = strings.add(module_name)
    needed_names = {}
    for module, mod_id in module_ids.items():
        needed_names[mod_id] = (strings.add(module), strings.add(module + ".prx"))
    lib_names = {lib_id: strings.add(name) for lib_id, name, _ in libraries}

    symtab = b"".join(struct.pack("<IBBHQQ", *s) for s in symbols)
    # One bucket, as in the console's own files: every symbol hashes into it.
    nchain = len(symbols)
    buckets, chains = [0], [0] * nchain
    for i in range(1, nchain):
        chains[i] = buckets[0]
        buckets[0] = i
    hashtab = struct.pack("<II", 1, nchain) + b"".join(struct.pack("<I", v)
                                                       for v in buckets + chains)

    fingerprint = b"OrvaneGuestModule".ljust(24, b"\0")
    blob = bytearray(fingerprint)
    places = {}
    for key, part in (("str", bytes(strings.data)), ("sym", symtab), ("jmprel", jmprel),
                      ("rela", rela), ("hash", hashtab)):
        blob += b"\0" * (align(len(blob), 8) - len(blob))
        places[key] = (len(blob), len(part))
        blob += part

    tags = [(DT_SCE_FINGERPRINT, 0), (DT_SCE_ORIGINAL_FILENAME, original),
            (DT_SCE_MODULE_INFO, (1 << 40) | (1 << 32) | own)]
    for mod_id, (name, _) in sorted(needed_names.items()):
        tags.append((DT_SCE_NEEDED_MODULE, (mod_id << 48) | (1 << 40) | (1 << 32) | name))
    for mod_id, (_, file_name) in sorted(needed_names.items()):
        tags.append((DT_NEEDED, file_name))
    tags.append((DT_SCE_MODULE_ATTR, 0))
    for lib_id, _, _ in libraries:
        tags.append((DT_SCE_IMPORT_LIB, (lib_id << 48) | (1 << 32) | lib_names[lib_id]))
        tags.append((DT_SCE_IMPORT_LIB_ATTR, (lib_id << 48) | 9))
    if kind == "lib":
        export = strings.index[module_name]
        tags.append((DT_SCE_EXPORT_LIB, (1 << 32) | export))
        tags.append((DT_SCE_EXPORT_LIB_ATTR, 1))
    for host_tag in (DT_INIT, DT_FINI, DT_INIT_ARRAY, DT_INIT_ARRAYSZ, DT_FINI_ARRAY,
                     DT_FINI_ARRAYSZ, DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ):
        value = host.tag(host_tag)
        if value is not None:
            sized = host_tag in (DT_INIT_ARRAYSZ, DT_FINI_ARRAYSZ, DT_PREINIT_ARRAYSZ)
            tags.append((host_tag, value if sized else value - shift))
    pltgot = host.tag(DT_PLTGOT)
    if pltgot is not None:
        tags.append((DT_SCE_PLTGOT, pltgot - shift))
    tags += [
        (DT_SCE_HASH, places["hash"][0]), (DT_SCE_HASHSZ, places["hash"][1]),
        (DT_SCE_JMPREL, places["jmprel"][0]), (DT_SCE_PLTREL, 7),
        (DT_SCE_PLTRELSZ, places["jmprel"][1]),
        (DT_SCE_RELA, places["rela"][0]), (DT_SCE_RELASZ, places["rela"][1]),
        (DT_SCE_RELAENT, 24),
        (DT_SCE_STRTAB, places["str"][0]), (DT_SCE_STRSZ, places["str"][1]),
        (DT_SCE_SYMTAB, places["sym"][0]), (DT_SCE_SYMENT, 24),
        (DT_SCE_SYMTABSZ, places["sym"][1]),
        (DT_NULL, 0),
    ]
    blob += b"\0" * (align(len(blob), 16) - len(blob))
    dynamic_offset = len(blob)
    for tag, value in tags:
        blob += struct.pack("<qQ", tag, value)
    return bytes(blob), dynamic_offset, len(blob) - dynamic_offset


def drop_table_segment(host, ph):
    """Checks that a leading read-only segment holds only the host linker's own tables."""
    end = ph[3] + ph[5]
    for name, sh in host.sections.items():
        if sh[2] & SHF_ALLOC and sh[5] and ph[3] <= sh[3] < end:
            if name not in HOST_TABLE_SECTIONS and not name.startswith(".note"):
                raise ToolError("section %s lies in the host linker's table segment" % name)


def convert(host, manifest, kind, module_name):
    """The host shared object rewritten as a plain console module."""
    loads = [ph for ph in host.segments(PT_LOAD) if ph[5]]
    if loads and loads[0][3] == 0 and not loads[0][1] & (PF_X | PF_W):
        drop_table_segment(host, loads.pop(0))
    # Code LOADs, then one data LOAD whose head the host's RELRO header marks; or, from a link
    # script that places them apart as the console's own files do, a RELRO LOAD and a data LOAD.
    code = [ph for ph in loads if not ph[1] & PF_W]
    writable = loads[len(code):]
    if not code:
        raise ToolError("the module has no code")
    if not writable or len(writable) > 2 or any(not ph[1] & PF_W for ph in writable):
        raise ToolError("expected code LOAD segments followed by one data LOAD segment")
    shift = code[0][3]
    if shift % PAGE:
        raise ToolError("the code does not start on a page boundary")
    if len(writable) == 2:
        return convert_apart(host, manifest, kind, module_name, code, writable, shift)
    rw = writable[0]
    relro = host.segments(PT_GNU_RELRO)

    phdrs = []
    place = {}  # VA ranges -> file offsets, for headers that lie inside the LOADs

    code_offset = PAGE
    code_bytes = code_image(host, code, shift)
    phdrs.append([PT_LOAD, 5, code_offset, 0, 0, len(code_bytes), len(code_bytes), PAGE])
    place["code"] = (0, len(code_bytes), code_offset)

    rw_va, rw_filesz, rw_memsz = rw[3] - shift, rw[4], rw[5]
    rw_offset = align(code_offset + len(code_bytes), PAGE) + rw_va % PAGE
    rw_bytes = host.data[rw[2]:rw[2] + rw[4]]
    place["rw"] = (rw_va, rw_memsz, rw_offset)
    split = 0
    if relro:
        split = relro[0][3] - shift + relro[0][5] - rw_va
        if relro[0][3] - shift != rw_va or split > rw_filesz:
            raise ToolError("unexpected RELRO layout")
        phdrs.append([PT_SCE_RELRO, 4, rw_offset, rw_va, 0, split, split, PAGE])
    if rw_memsz > split:
        phdrs.append([PT_LOAD, 6, rw_offset + split, rw_va + split, 0,
                      max(rw_filesz - split, 0), rw_memsz - split, PAGE])

    return finish(host, manifest, kind, module_name, shift, phdrs, place,
                  [(code_offset, code_bytes), (rw_offset, rw_bytes)], rw_offset + len(rw_bytes))


def code_image(host, code, shift):
    """The code and the read-only data after it, as one code segment at address 0."""
    code_bytes = bytearray()
    for ph in code:
        at = ph[3] - shift
        code_bytes += b"\0" * (at - len(code_bytes))
        code_bytes += host.data[ph[2]:ph[2] + ph[4]]
        code_bytes += b"\0" * (at + ph[5] - len(code_bytes))
    return code_bytes


def convert_apart(host, manifest, kind, module_name, code, writable, shift):
    """A module whose RELRO part and data part lie in LOADs of their own, each keeping its
    address and its size in the file: the console's RELRO header and its data LOAD."""
    code_offset = PAGE
    code_bytes = code_image(host, code, shift)
    phdrs = [[PT_LOAD, 5, code_offset, 0, 0, len(code_bytes), len(code_bytes), PAGE]]
    place = {"code": (0, len(code_bytes), code_offset)}
    parts = [(code_offset, code_bytes)]
    end = code_offset + len(code_bytes)
    for name, ph, ptype, flags in (("relro", writable[0], PT_SCE_RELRO, 4),
                                   ("rw", writable[1], PT_LOAD, 6)):
        va = ph[3] - shift
        offset = align(end, PAGE) + va % PAGE
        data = host.data[ph[2]:ph[2] + ph[4]]
        phdrs.append([ptype, flags, offset, va, 0, ph[4], ph[5], PAGE])
        place[name] = (va, ph[5], offset)
        parts.append((offset, data))
        end = offset + len(data)
    return finish(host, manifest, kind, module_name, shift, phdrs, place, parts, end)


def finish(host, manifest, kind, module_name, shift, phdrs, place, parts, data_end):
    """Adds the parameter, dynamic, TLS, unwind and dynamic-library headers to the LOADs in
    `phdrs` and writes the module: `parts` are (file offset, bytes) of the LOADs' contents,
    `data_end` the end of the last of them."""

    def file_offset(va):
        for start, size, offset in place.values():
            if start <= va < start + size:
                return offset + va - start
        raise ToolError("address %#x lies outside the loadable segments" % va)

    param = MODULE_PARAM_SECTION if kind == "lib" else PROC_PARAM_SECTION
    if param in host.sections:
        sh = host.sections[param]
        ptype = PT_SCE_MODULE_PARAM if kind == "lib" else PT_SCE_PROCPARAM
        va = sh[3] - shift
        phdrs.append([ptype, 4, file_offset(va), va, 0, sh[5], sh[5], 8])

    dynamic_index = len(phdrs)
    phdrs.append([PT_DYNAMIC, 4, 0, 0, 0, 0, 0, 8])  # filled below
    for tls in host.segments(PT_TLS):
        va = tls[3] - shift
        phdrs.append([PT_TLS, 4, file_offset(va) if tls[4] else 0, va, 0, tls[4], tls[5],
                      tls[6]])
    for eh in host.segments(PT_GNU_EH_FRAME):
        va = eh[3] - shift
        phdrs.append([PT_GNU_EH_FRAME, 4, file_offset(va), va, 0, eh[4], eh[5], 4])

    dynlib, dyn_offset, dyn_size = build_dynlibdata(host, manifest, kind, module_name, shift)
    dynlib_offset = align(data_end, 16)
    phdrs.append([PT_SCE_DYNLIBDATA, 4, dynlib_offset, 0, 0, len(dynlib), 0, 16])
    phdrs[dynamic_index] = [PT_DYNAMIC, 4, dynlib_offset + dyn_offset, 0, 0, dyn_size, dyn_size,
                            8]

    out = bytearray()
    ident = b"\x7fELF" + bytes([2, 1, 1, 9, 0]) + b"\0" * 7
    etype = ET_SCE_DYNLIB if kind == "lib" else ET_SCE_EXEC_ASLR
    entry = host.entry - shift if host.entry >= shift else 0
    out += ident + struct.pack("<HHIQQQIHHHHHH", etype, 62, 1, entry, 64, 0, 0, 64, 56,
                               len(phdrs), 64, 0, 0)
    for ph in phdrs:
        out += struct.pack("<IIQQQQQQ", ph[0], ph[1], ph[2], ph[3], ph[4], ph[5], ph[6], ph[7])

    def put(offset, data):
        if len(out) < offset:
            out.extend(b"\0" * (offset - len(out)))
        out[offset:offset + len(data)] = data

    for offset, data in parts:
        put(offset, data)
    put(dynlib_offset, dynlib)
    return bytes(out), phdrs


def wrap_self(elf, phdrs, kind):
    """A fake-signed container holding the module: plain blocks, zero digests."""
    carried = [i for i, ph in enumerate(phdrs)
               if ph[0] in (PT_LOAD, PT_SCE_RELRO, PT_SCE_DYNLIBDATA) and ph[5] > 0]
    count = 2 * len(carried)
    phnum = len(phdrs)
    elf_at = 0x20 + 32 * count
    ext_at = align(elf_at + 64 + 56 * phnum, 16)
    header_size = ext_at + 0x40 + 0x30
    meta_size = 0x3D0
    cursor = header_size + meta_size

    entries, blobs = [], []
    for slot, index in enumerate(carried):
        ph = phdrs[index]
        blocks = (ph[5] + PAGE - 1) // PAGE
        digest_at = align(cursor, 16)
        digest_size = 32 * blocks
        data_at = align(digest_at + digest_size, 16)
        data_entry = 2 * slot + 1
        entries.append(((data_entry << 20) | 0x10000 | 0x4, digest_at, digest_size, digest_size))
        entries.append(((index << 20) | (2 << 12) | 0x800 | 0x4, data_at, ph[5], ph[5]))
        blobs.append((digest_at, b"\0" * digest_size))
        blobs.append((data_at, elf[ph[2]:ph[2] + ph[5]]))
        cursor = data_at + ph[5]

    out = bytearray()
    program_type = 5 if kind == "lib" else 4
    out += struct.pack("<I4BBBHHHQHHI", 0x1D3D154F, 0, 1, 1, 0x12, 1, program_type, 0,
                       header_size, meta_size, cursor, count, 0x22, 0)
    for entry in entries:
        out += struct.pack("<QQQQ", *entry)
    out += elf[:64 + 56 * phnum]
    out += b"\0" * (ext_at - len(out))
    out += struct.pack("<QQQQ", 0x3800000000000011, 1, 0, 0) + b"\0" * 32
    out += struct.pack("<H", 3) + b"\0" * 0x2E
    out += b"\0" * meta_size
    for at, data in blobs:
        out += b"\0" * (at - len(out))
        out += data
    return bytes(out)


def param_source(kind, sdk_version, flexible_memory=None):
    if kind == "lib":
        return ("\t.section %s,\"aw\",@progbits\n\t.balign 8\n"
                "\t.quad 0x18\n\t.long 0x3C13F4BF\n\t.long 1\n\t.long %#x\n\t.long 0\n"
                % (MODULE_PARAM_SECTION, sdk_version))
    # Size, "ORBI", 3, SDK version; then the name, thread and libc pointers (null), the kernel
    # memory parameters at 0x40 and the file-system parameters at 0x48.
    source = ("\t.section %s,\"aw\",@progbits\n\t.balign 8\n"
              "\t.quad 0x50\n\t.long 0x4942524F\n\t.long 3\n\t.long %#x\n\t.long 0\n"
              "\t.fill 5, 8, 0\n" % (PROC_PARAM_SECTION, sdk_version))
    if flexible_memory is None:
        return source + "\t.quad 0\n\t.quad 0\n"
    # The kernel memory parameters (0x30 bytes) point at the flexible memory size at 0x10.
    # Pointers are filled by RELATIVE relocations, as in the console's files.
    return (source + "\t.quad kernel_mem_param\n\t.quad 0\n"
            "\t.data\n\t.balign 8\n"
            "kernel_mem_param:\n\t.quad 0x30\n\t.quad 0\n\t.quad flexible_memory_size\n"
            "\t.fill 3, 8, 0\n"
            "flexible_memory_size:\n\t.quad %#x\n" % flexible_memory)


def compile_sources(cc, sources, kind, sdk_version, entry, extra_flags, workdir,
                    flexible_memory=None):
    param = os.path.join(workdir, "param.S")
    with open(param, "w") as f:
        f.write(param_source(kind, sdk_version, flexible_memory))
    output = os.path.join(workdir, "host.so")
    cmd = [cc, "-fPIC", "-nostdlib", "-fno-stack-protector", "-fcf-protection=none", "-O1",
           "-shared", "-Wl,-Bsymbolic", "-Wl,-z,now", "-Wl,-z,relro", "-Wl,-z,separate-code",
           "-Wl,-z,max-page-size=0x4000", "-Wl,-z,common-page-size=0x4000"]
    if entry:
        cmd.append("-Wl,-e," + entry)
    cmd += extra_flags + ["-o", output] + list(sources) + [param]
    result = subprocess.run(cmd, capture_output=True, text=True)
    if result.returncode != 0:
        raise ToolError("compiler failed:\n" + " ".join(cmd) + "\n" + result.stderr)
    with open(output, "rb") as f:
        return f.read()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("sources", nargs="*", help="C or assembly sources")
    parser.add_argument("--input", help="an already linked host shared object instead")
    parser.add_argument("--cc", default="cc")
    parser.add_argument("--kind", choices=("exe", "lib"), default="exe")
    parser.add_argument("--manifest")
    parser.add_argument("--name", help="module name (default: manifest, then output stem)")
    parser.add_argument("--sdk-version", type=lambda s: int(s, 0), default=SDK_DEFAULT)
    parser.add_argument("--entry", help="entry symbol (default _start for executables)")
    parser.add_argument("--flexible-memory", type=lambda s: int(s, 0),
                        help="flexible memory size the executable's parameters ask for")
    parser.add_argument("--cflag", action="append", default=[])
    parser.add_argument("--out", help="plain console module")
    parser.add_argument("--self-out", help="also write a fake-signed container")
    parser.add_argument("--nid", action="append", default=[], help="print the NID of a name")
    args = parser.parse_args(argv)

    if args.nid:
        for name in args.nid:
            print("%s %s" % (nid(name), name))
        return 0
    if not args.out:
        parser.error("--out is required")
    try:
        manifest = read_manifest(args.manifest)
        name = args.name or manifest.get("module") or os.path.splitext(
            os.path.basename(args.out))[0]
        entry = args.entry or ("_start" if args.kind == "exe" else None)
        if args.input:
            with open(args.input, "rb") as f:
                host_bytes = f.read()
        else:
            if not args.sources:
                raise ToolError("no sources given")
            with tempfile.TemporaryDirectory() as workdir:
                host_bytes = compile_sources(args.cc, args.sources, args.kind, args.sdk_version,
                                             entry, args.cflag, workdir, args.flexible_memory)
        module, phdrs = convert(HostElf(host_bytes), manifest, args.kind, name)
        with open(args.out, "wb") as f:
            f.write(module)
        if args.self_out:
            with open(args.self_out, "wb") as f:
                f.write(wrap_self(module, phdrs, args.kind))
    except (ToolError, OSError, KeyError, ValueError, struct.error) as error:
        print("make_guest_module: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
