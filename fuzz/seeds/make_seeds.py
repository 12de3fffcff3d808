#!/usr/bin/env python3
"""Writes the binary and structured seeds of the fuzz targets into this folder: small valid and
near-valid files in the formats as the parsers read them. Run it again after changing it; the
files it writes are kept with the sources."""
import base64
import gzip
import hashlib
import io
import json
import os
import struct
import zipfile
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)


def be(value, width):
    return value.to_bytes(width, "big")


# npbind.dat: 128-byte header (magic, entry count at 24), entries of four length-prefixed
# fields each followed by a 152-byte gap, then a 20-byte trailer.
def npbind(entries, count):
    out = bytearray(128)
    out[0:4] = bytes([0xD2, 0x94, 0xA0, 0x18])
    out[24:32] = be(count, 8)
    for fields in entries:
        for index, field in enumerate(fields):
            out += be(0x10 + index, 2) + be(len(field), 2) + field
        out += b"\xee" * 152
    out += bytes(range(20))
    return bytes(out)


def aes_cbc(key, iv, data, encrypt=True):
    cipher = Cipher(algorithms.AES(key), modes.CBC(iv))
    worker = cipher.encryptor() if encrypt else cipher.decryptor()
    return worker.update(data) + worker.finalize()


# Trophy package: 0x60-byte header, 0x40-byte entries (name, offset, size, flag), data.
def trophy(entries):
    table_end = 0x60 + 0x40 * len(entries)
    body = bytearray()
    table = bytearray()
    for name, data in entries:
        entry = bytearray(0x40)
        entry[0:len(name)] = name.encode()
        entry[0x20:0x28] = be(table_end + len(body), 8)
        entry[0x28:0x30] = be(len(data), 8)
        table += entry
        body += data
    header = bytearray(0x60)
    header[0:4] = bytes([0xDC, 0xA2, 0x4D, 0x00])
    header[4:8] = be(1, 4)
    header[8:16] = be(table_end + len(body), 8)
    header[16:20] = be(len(entries), 4)
    header[20:24] = be(0x40, 4)
    return bytes(header + table + body)


def enciphered(text, np_comm_id):
    # The key and IV the trophy fuzz target hands the extraction.
    secret, secret_iv = b"\x11" * 16, b"\x22" * 16
    package_key = aes_cbc(secret, secret_iv, np_comm_id.encode().ljust(16, b"\0"))
    pad = 16 - len(text) % 16
    iv = bytes(range(16))
    return iv + aes_cbc(package_key, iv, text + bytes([pad]) * pad)


PNG = bytes([0x89]) + b"PNG\r\n\x1a\n" + b"\0\0\0\rIHDR" + bytes(17)
XML = b'<?xml version="1.0" encoding="UTF-8"?>\n<trophyconf version="1.0"><npcommid>NPWR00001_00</npcommid></trophyconf>\n'


# GNF texture: 256-byte header, one 2D 1D-thin texture, padded texel data.
def gnf(fmt, width, height, fill):
    align8 = lambda v: (v + 7) & ~7
    if fmt == 41:
        texels = align8((width + 3) // 4) * align8((height + 3) // 4) * 16
    else:
        texels = align8(width) * align8(height) * 4
    out = bytearray(256 + texels)
    out[0:4] = b"GNF "
    out[4:8] = struct.pack("<I", 248)
    out[8], out[9], out[10] = 2, 1, 8
    out[12:16] = struct.pack("<I", len(out))
    out[20:24] = struct.pack("<I", fmt << 20)
    out[24:28] = struct.pack("<I", (width - 1) | ((height - 1) << 14))
    out[28:32] = struct.pack("<I", 4 | 5 << 3 | 6 << 6 | 7 << 9 | 13 << 20 | 9 << 28)
    out[32:36] = struct.pack("<I", (width - 1) << 13)
    out[44:48] = struct.pack("<I", 0x12345678)
    for i in range(256, len(out)):
        out[i] = fill(i - 256)
    return bytes(out)


# PSARC: 32-byte header, 30-byte entries (entry 0 the file list), the block table, the blocks.
def psarc(members, block=256, compress=True):
    entries = ["\n".join(name for name, _ in members).encode()] + [data for _, data in members]
    width = 1
    while (1 << (8 * width)) < block:
        width += 1
    stored, values = [], []
    for data in entries:
        pieces, sizes = [], []
        for at in range(0, len(data), block):
            raw = data[at:at + block]
            value = 0 if len(raw) == block else len(raw)
            packed = zlib.compress(raw, 9) if compress else raw
            if compress and len(packed) < len(raw):
                raw, value = packed, len(packed)
            pieces.append(raw)
            sizes.append(value)
        stored.append(pieces)
        values.append(sizes)
    table_offset = 32 + 30 * len(entries)
    elements = sum(len(p) for p in stored)
    out = bytearray(table_offset + elements * width)
    out[0:4] = b"PSAR"
    out[4:8] = be(0x00010004, 4)
    out[8:12] = b"zlib"
    out[12:16] = be(len(out), 4)
    out[16:20] = be(30, 4)
    out[20:24] = be(len(entries), 4)
    out[24:28] = be(block, 4)
    first = 0
    for e, data in enumerate(entries):
        at = 32 + 30 * e
        out[at + 16:at + 20] = be(first, 4)
        out[at + 20:at + 25] = be(len(data), 5)
        out[at + 25:at + 30] = be(len(out), 5)
        for b, piece in enumerate(stored[e]):
            out[table_offset + (first + b) * width:table_offset + (first + b + 1) * width] = be(values[e][b], width)
            out += piece
        first += len(stored[e])
    return bytes(out)


# GPD1 delta: magic, source length, output length, operation count, then operations
# (0: copy offset, length from the source; 1: insert length bytes).
def delta(source_length, output_length, operations):
    body = b""
    for op in operations:
        if op[0] == "copy":
            body += b"\0" + struct.pack("<II", op[1], op[2])
        else:
            body += b"\1" + struct.pack("<I", len(op[1])) + op[1]
    return b"GPD1" + struct.pack("<III", source_length, output_length, len(operations)) + body


# Codec manager batch: chunk headers of kind (bits 0-5), payload (bits 6-25) and size; address
# chunks carry a 64-bit address after the header.
def chunk(kind, size, payload=0):
    return struct.pack("<II", kind | payload << 6, size)


def address(kind, size, where):
    return chunk(kind, size) + struct.pack("<Q", where)


def flags(kind, value):
    return chunk(kind, value & 0xFFFFFFFF, (value >> 32) & 0xFFFFF)


def job(instance, body):
    return chunk(0, len(body), instance) + body


# A zip archive with fixed times, so that a rerun writes the same bytes.
def zip_archive(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, data, method in members:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = method
            archive.writestr(info, data)
    return out.getvalue()


def main():
    write("ui_capture_quads.bin", ui_capture())
    write("npbind_two_sets.dat", npbind([[b"NPWR00001_00", b"a", b"", b"bc"],
                                         [b"NPWR00002_00\0\0\0\0", b"y", b"", b""]], 2))
    write("npbind_empty.dat", npbind([], 0))

    write("trophy_plain.trp", trophy([("ICON0.PNG", PNG), ("TROPCONF.SFM", XML),
                                      ("TROP000.PNG", PNG + b"\0" * 7)]))
    write("trophy_enciphered.trp", trophy([("TROP.ESFM", enciphered(XML, "NPWR00001_00")),
                                           ("GR000.PNG", PNG)]))

    write("texture_8888.gnf", gnf(10, 8, 8, lambda i: (i * 37) & 0xFF))
    write("texture_bc7.gnf", gnf(41, 8, 8, lambda i: 0x40 if i % 16 == 0 else (i * 13) & 0xFF))

    cross = gnf(10, 8, 8, lambda i: 0x80)
    keys = bytes(i & 0xFF for i in range(700))
    font = b"\0\1\0\0" + bytes(60)
    members = [("/GUI/Prompts/Button_Cross.gnf", cross), ("gui/prompts/keyboard_keys.gnf", keys),
               ("font/dinroundoffcpro-bold.ttf", font)]
    write("archive_zlib.psarc", psarc(members))
    write("archive_stored.psarc", psarc(members, block=65536, compress=False))

    write("delta_small.gpd", delta(10, 6, [("copy", 2, 3), ("insert", b"ab"), ("copy", 0, 1)]))

    write("pack_code.json", json.dumps({
        "format": 3, "game": "QLN", "layout": "keyboard", "version": "1",
        "motion_controls": False,
        "members": [{"archive": "Quillarc_Chunk0.psarc", "path": "/gui/prompts/button_cross.gnf",
                     "orig_size": 5446, "orig_crc32": "f354b061", "new_size": 5446,
                     "new_crc32": "6CD63BA5", "delta": "deltas/0001.gpd",
                     "sources": [{"archive": "Quillarc_Chunk0.psarc",
                                  "path": "gui/prompts/keyboard_keys.gnf", "size": 2050,
                                  "crc32": "9b4f6bc4"}]}],
        "code": [{"address": "0x401000", "orig": "9090", "new": "CC90"}]}, indent=1))

    slot = lambda member, offset, button, **extra: dict(
        {"archive": "Quillarc_Chunk0.psarc", "member": member, "offset": offset,
         "button": button, "center": [32, 32], "cap": 20, "max_width": 48}, **extra)
    keys_member = "gui/prompts/keyboard_keys.gnf"
    write("slots_styles.json", json.dumps({"format": 1, "slots": [
        slot("gui/prompts/button_cross.gnf", 0, "cross", style="knockout"),
        slot(keys_member, 35264, "circle", style="glow", rgb=[255, 200, 0], sigma=2.5,
             opacity=0.5),
        slot(keys_member, 51904, "square", style="neon", core=[255, 255, 255], glow=[0, 128, 255]),
        slot(keys_member, 597200, "triangle", style="ring", ring=[10, 20, 30]),
        slot(keys_member, 35264, "L1", style="qte", rows=[[255, 0, 0], [0, 255, 0]],
             side_rows=[[0, 0, 255]], keyboard_only=False),
        slot(keys_member, 51904, "cross", style="color", recipe="button_disc", rgb=[1, 2, 3],
             keyboard_only=True),
    ]}, indent=1))

    write("input_config.ini", "\n".join([
        "# every kind of line the parser knows",
        "qln_jump = space", "cross:2 = cross", "triangle = w, lshift",
        "axis_left_x_plus = d", "axis_left_x_minus:1 = a:1",
        "key_toggle = f, g", "mouse_to_joystick = left",
        "mouse_movement_params = 0.5, 1, 0.125", "mouse_sensitivity = 1.0,2.0,3.0",
        "touchpad_swipe_speed = 1.5", "touchpad_swipe_threshold = 20",
        "touchpad_swipe_enabled = true", "touchpad_swipe_button_delay = 90",
        "touchpad_swipe_combo_enabled = 1", "touchpad_swipe_combo_hold = l3",
        "touchpad_swipe_combo_up = triangle", "touchpad_swipe_combo_left = l3",
        "qln_hide_ui_pad = l3, r2", "qln_collection_pad = rpaddle_low",
        "qln_rotate_camera_pad = l3", "mouse_default_mode = touchpad_swipe",
        "analog_deadzone = leftjoystick, 2, 127", "analog_deadzone:3 = r2, 0, 255",
        "override_controller_color = true, 255, 0, 0", "override_controller_color:5 = false,1,2,3",
        "l2 = rpaddle_high", "r1 = lpaddle_low", "qln_evade = lshift", "l2 = lshift",
        "not a line", "=", "cross = nosuchkey", ""]))

    # A pass for the archive the zar_checks target checks, a pass for another path and damage.
    footer = bytearray(144)
    footer[128:136] = be(144, 8)
    footer[136:140] = be(0x61bf3a01, 4)
    footer[140:144] = be(0x169f52d6, 4)
    digest = hashlib.sha256(footer).hexdigest()
    write("zar_checks.txt", "\n".join([
        "00" * 32 + " 4096 1 " + b"/games/other.zar".hex(),
        digest + " 144 1234567890 " + b"/game/data.zar".hex(),
        "a line with too few fields", ""]))

    # The standard header of a pipeline cache (length, version 1, vendor, device, cache UUID)
    # for Mesa's software driver, with an unknown UUID, and a little data behind it.
    write("pipeline_cache.bin", struct.pack("<IIII", 32, 1, 0x10005, 0) + bytes(16) +
          bytes(range(64)))

    decode = job(1, address(6, 0, 0x100) + address(1, 64, 0x200) +
                 flags(4, 0xE00000001FFF) + address(17, 256, 0x1000) + address(18, 80, 0x2000))
    control = job(1, address(2, 48, 0x3000) + flags(3, 0x60000000E7FF) + address(18, 64, 0x4000))
    inline = chunk(7, 8) + b"inline!\0"
    write("ajm_decode.batch", decode + inline + control)
    write("ajm_statistics.batch", job(0x80000, address(2, 16, 0x5000) + flags(3, 0xC0018007) +
                                      address(18, 64, 0x6000)))

    # An update: the AppImage at the top, files beside it and under the user root, folders.
    write("update_release.zip", zip_archive([
        ("Orvane.AppImage", b"\x7fELF" + bytes(60), zipfile.ZIP_DEFLATED),
        ("lib/", b"", zipfile.ZIP_STORED),
        ("lib/libthing.so", b"library " * 8, zipfile.ZIP_DEFLATED),
        ("userdata/prompt_mods/pack.json", b"{}", zipfile.ZIP_STORED),
        ("sub/Other.AppImage", b"nested", zipfile.ZIP_STORED)]))


# Interface item records (304 bytes each, as the capture's Item) behind a count byte, then the
# guest arena the records' pointers aim into by their low bits: a target object, vertices,
# 16-bit indices, constants and a texture descriptor.
def ui_item(vertex, pixel, target, streams, indices=0, count=4, constants=0, texture=0):
    item = struct.pack("<IIQII4f", vertex, pixel, target, 0, 6, 32.0, 32.0, -18.0, 18.0)
    for k in range(6):
        address, stride, word3 = streams[k] if k < len(streams) else (0, 0, 0)
        item += struct.pack("<QIIII", address, stride, word3, 4, 0)
    item += struct.pack("<QIIII", indices, 16, 0, count, 0)
    item += struct.pack("<QII", constants, 16 if constants else 0, 0)
    item += struct.pack("<QII", 0, 0, 0)
    item += struct.pack("<QII", constants, 16 if constants else 0, 0)
    item += struct.pack("<QQQQ", texture, 0, 0, 0)
    item += struct.pack("<IBBHQ", 0, 0, 0, 0, 0)
    assert len(item) == 304
    return item


def ui_capture():
    streams = [(0x100, 36, 0x6F3AC), (0x10C, 36, 0x5F22C), (0x114, 36, 0x77FAC)]
    records = (ui_item(0, 0, 0x1000, streams) +
               ui_item(2, 1, 0x1000, streams, indices=0x200, count=6, constants=0x300,
                       texture=0x400))
    arena = bytearray(0x1100)
    for i in range(4 * 9):
        struct.pack_into("<f", arena, 0x100 + 4 * i, float(i))
    struct.pack_into("<6H", arena, 0x200, 0, 1, 2, 2, 1, 3)
    struct.pack_into("<4f", arena, 0x300, 1.0, 1.0, 1.0, 1.0)
    struct.pack_into("<II", arena, 0x400, 0x4567, 0)
    struct.pack_into("<HH", arena, 0x1000 + 20, 64, 36)
    struct.pack_into("<I", arena, 0x1000 + 48, 0x123456)
    return bytes([2]) + records + bytes(arena)


if __name__ == "__main__":
    main()


# NGS2 voice control: [voice][voice][selector][chain length, 2 bytes][chain][data]. Blocks are an
# 8-byte header (size, offset to the next block, id) and their fields; addresses in the blocks are
# aimed by the fuzz target (low two bits 1: into the data window, at the offset in the bits above
# the lowest byte).
def ngs2_block(block_id, fields):
    body = bytearray(fields)
    size = (8 + len(body) + 7) & ~7
    body += bytes(size - 8 - len(body))
    return bytearray(struct.pack("<HhI", size, 0, block_id)) + body


def ngs2_chain(blocks):
    out = bytearray()
    for index, block in enumerate(blocks):
        if index + 1 < len(blocks):
            struct.pack_into("<h", block, 2, len(block))
        out += block
    return bytes(out)


def data_address(offset):
    return (offset << 8) | 1


def ngs2_seed(voices, selector, blocks, data):
    chain = ngs2_chain(blocks)
    return bytes(voices) + bytes([selector]) + struct.pack("<H", len(chain)) + chain + data


pcm = b"".join(struct.pack("<hh", 1000 * (i % 16), -500 * (i % 8)) for i in range(256))
records = struct.pack("<IIiIIIQ", 64, 512, -1, 3, 0, 0, 7)
write("ngs2_sampler.chain", ngs2_seed(
    [0, 1], 0x80,
    [ngs2_block(0x10000000, struct.pack("<iIIIII", 18, 2, 44100, 0, 0, 0)),
     ngs2_block(0x10000005, struct.pack("<f", 1.3)),
     ngs2_block(0x10000001, struct.pack("<QB3xIQ", data_address(64), 1, 1, data_address(0))),
     ngs2_block(0x10000006, struct.pack("<IIQ", 1, 1, data_address(1200))),
     ngs2_block(0x1000000A, struct.pack("<IIII5f", 3, 0, 1, 0, 2000.0, 0.7, 1.0, 0, 0)),
     ngs2_block(5, struct.pack("<IIQ", 0, 0, 3 | (2 << 8))),
     ngs2_block(6, struct.pack("<I", 0))],
    records + pcm + struct.pack("<iIf", 0, 480, 0.5) * 2))
write("ngs2_effects.chain", ngs2_seed(
    [4, 5], 0x65,
    [ngs2_block(0x20010000, struct.pack("<I", 2)),
     ngs2_block(0x20010001, struct.pack("<ffiiIffififfff", 1, 0.5, 0, -100, 3, 1.5, 0.8, -200,
                                        0.01, 0, 0.02, 80, 70, 5000)),
     ngs2_block(0x40001D00, struct.pack("<fffffI16f8fII", 0.5, 0.5, 1, 0.4, 8000, 2,
                                        *([0.7, 100.0, -0.3, 250.0] + [0.0] * 12),
                                        *([1.0] * 8), 0, 3)),
     ngs2_block(0x20000002, struct.pack("<I6f", 0, 0.5, 0.25, 0.5, 0.01, 0.1, 1.0)),
     ngs2_block(0x20000004, struct.pack("<Q16sQ", 1, bytes(16), 99)),
     ngs2_block(0x30000000, struct.pack("<I", 6)),
     ngs2_block(0x30000002, struct.pack("<II", 1, 30000)),
     ngs2_block(6, struct.pack("<I", 0))],
    struct.pack("<f", 1.0e9)))


# Baseline JPEG: 8-bit samples, the quantisation and Huffman tables of the JPEG standard's
# annex K, one scan. Colour pictures are YCbCr with chroma halved both ways (4:2:0).
ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34,
          27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37,
          44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]
LUMA_Q = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57,
          69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55,
          64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100,
          103, 99]
CHROMA_Q = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99,
            99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32
DC_LUMA = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
DC_CHROMA = ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12)))
AC_LUMA = ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D], bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a"
    "25262728292a3435363738393a434445464748494a535455565758595a636465666768696a73747576777879"
    "7a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9"
    "cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa"))
AC_CHROMA = ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], bytes.fromhex(
    "000102031104052131061241510761711322328108144291a1b1c109233352f0156272d10a162434e125f117"
    "18191a262728292a35363738393a434445464748494a535455565758595a636465666768696a737475767778"
    "797a82838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7"
    "c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9fa"))


def huffman_codes(table):
    bits, values = table
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


class BitWriter:
    def __init__(self):
        self.out, self.value, self.count = bytearray(), 0, 0

    def put(self, value, length):
        for i in range(length - 1, -1, -1):
            self.value = (self.value << 1) | ((value >> i) & 1)
            self.count += 1
            if self.count == 8:
                self.out.append(self.value)
                if self.value == 0xFF:
                    self.out.append(0)
                self.value, self.count = 0, 0

    def finish(self):
        while self.count:
            self.put(1, 1)
        return bytes(self.out)


def magnitude(v):
    size = abs(v).bit_length()
    return size, (v if v >= 0 else v + (1 << size) - 1)


def encode_block(w, block, quant, previous, dc, ac):
    import math
    coefficients = []
    for v in range(8):
        for u in range(8):
            s = sum(block[y * 8 + x] * math.cos((2 * x + 1) * u * math.pi / 16) *
                    math.cos((2 * y + 1) * v * math.pi / 16) for y in range(8) for x in range(8))
            cu = math.sqrt(0.5) if u == 0 else 1.0
            cv = math.sqrt(0.5) if v == 0 else 1.0
            coefficients.append(0.25 * cu * cv * s)
    q = [int(round(coefficients[ZIGZAG[i]] / quant[ZIGZAG[i]])) for i in range(64)]
    size, bits = magnitude(q[0] - previous)
    w.put(*dc[size])
    w.put(bits, size)
    run = 0
    for value in q[1:]:
        if value == 0:
            run += 1
            continue
        while run > 15:
            w.put(*ac[0xF0])
            run -= 16
        size, bits = magnitude(value)
        w.put(*ac[(run << 4) | size])
        w.put(bits, size)
        run = 0
    if run:
        w.put(*ac[0x00])
    return q[0]


def segment(marker, body):
    return bytes([0xFF, marker]) + be(len(body) + 2, 2) + body


def jpeg(width, height, pixel, colour):
    """pixel(x, y) -> (r, g, b); width and height multiples of 16 for colour, 8 for grey."""
    def plane(f, step):
        return lambda x, y: f(min(x * step, width - 1), min(y * step, height - 1))

    def ycc(x, y):
        r, g, b = pixel(x, y)
        return (0.299 * r + 0.587 * g + 0.114 * b,
                -0.168736 * r - 0.331264 * g + 0.5 * b + 128,
                0.5 * r - 0.418688 * g - 0.081312 * b + 128)

    def block_of(sample, bx, by):
        return [sample(bx + x, by + y) - 128 for y in range(8) for x in range(8)]

    def average(k):
        return lambda x, y: sum(ycc(2 * x + i, 2 * y + j)[k] for i in (0, 1) for j in (0, 1)) / 4

    luma = lambda x, y: ycc(x, y)[0]
    tables = segment(0xDB, b"\x00" + bytes(LUMA_Q[z] for z in ZIGZAG))
    components = [(1, 0x22 if colour else 0x11, 0)]
    if colour:
        tables += segment(0xDB, b"\x01" + bytes(CHROMA_Q[z] for z in ZIGZAG))
        components += [(2, 0x11, 1), (3, 0x11, 1)]
    frame = segment(0xC0, bytes([8]) + be(height, 2) + be(width, 2) + bytes([len(components)]) +
                    b"".join(bytes(c) for c in components))
    huffman = b""
    for kind, number, table in [(0, 0, DC_LUMA), (1, 0, AC_LUMA)] + (
            [(0, 1, DC_CHROMA), (1, 1, AC_CHROMA)] if colour else []):
        huffman += segment(0xC4, bytes([kind << 4 | number]) + bytes(table[0]) + bytes(table[1]))
    scan = segment(0xDA, bytes([len(components)]) +
                   b"".join(bytes([c[0], c[2] * 0x11]) for c in components) + b"\x00\x3f\x00")
    dc = [huffman_codes(DC_LUMA), huffman_codes(DC_CHROMA)]
    ac = [huffman_codes(AC_LUMA), huffman_codes(AC_CHROMA)]
    w = BitWriter()
    previous = [0, 0, 0]
    unit = 16 if colour else 8
    for my in range(0, height, unit):
        for mx in range(0, width, unit):
            blocks = [(0, luma, mx + bx, my + by) for by in range(0, unit, 8)
                      for bx in range(0, unit, 8)]
            if colour:
                blocks += [(1, average(1), mx // 2, my // 2), (2, average(2), mx // 2, my // 2)]
            for component, sample, bx, by in blocks:
                table = 0 if component == 0 else 1
                previous[component] = encode_block(
                    w, block_of(sample, bx, by), LUMA_Q if table == 0 else CHROMA_Q,
                    previous[component], dc[table], ac[table])
    jfif = segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    return b"\xff\xd8" + jfif + tables + frame + huffman + scan + w.finish() + b"\xff\xd9"


# The JPEG decoder's target reads an alpha request (u16) and a pitch (u32) before the stream.
def jpeg_seed(alpha, pitch, stream):
    return struct.pack("<HI", alpha, pitch) + stream


write("jpeg_colour.bin", jpeg_seed(0, 0, jpeg(
    32, 16, lambda x, y: (8 * x, 16 * y, 255 - 8 * x), True)))
write("jpeg_grey.bin", jpeg_seed(0x80, 40, jpeg(8, 8, lambda x, y: (32 * x,) * 3, False)))


# A PNG file: signature, IHDR, one zlib IDAT of rows with filter type 0, IEND.
def png_chunk(kind, body):
    return be(len(body), 4) + kind + body + be(zlib.crc32(kind + body) & 0xFFFFFFFF, 4)


def png(width, height, colour_type, channels, pixel):
    rows = b"".join(b"\x00" + bytes(v for x in range(width) for v in pixel(x, y)[:channels])
                    for y in range(height))
    header = be(width, 4) + be(height, 4) + bytes([8, colour_type, 0, 0, 0])
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b""))


# The PNG decoder's target reads a control byte (pixel format and pitch) before the file.
write("png_rgba.bin", b"\x00" + png(6, 4, 6, 4, lambda x, y: (40 * x, 60 * y, 200, 255 - 30 * x)))
write("png_grey.bin", b"\x05" + png(5, 3, 0, 1, lambda x, y: (50 * x + y,)))


# A PNG of any depth and colour type, plain or interlaced (Adam7), with chunks before its data;
# `sample(x, y)` gives the channel values of a pixel, each of `depth` bits (8 or 16).
def png_any(width, height, depth, colour_type, channels, sample, before=b"", interlaced=False):
    def row(y, xs):
        values = [v for x in xs for v in sample(x, y)[:channels]]
        return b"\x00" + b"".join(be(v, depth // 8) for v in values)
    passes = ([(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
               (1, 0, 2, 2), (0, 1, 1, 2)] if interlaced else [(0, 0, 1, 1)])
    data = b""
    for x0, y0, dx, dy in passes:
        xs = range(x0, width, dx)
        if len(xs) == 0:
            continue
        data += b"".join(row(y, xs) for y in range(y0, height, dy))
    header = be(width, 4) + be(height, 4) + bytes([depth, colour_type, 0, 0, int(interlaced)])
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + before +
            png_chunk(b"IDAT", zlib.compress(data, 9)) + png_chunk(b"IEND", b""))


# The outside pictures' decoder reads a bound byte (the most pixels a side, less one) first.
write("png_image_rgba.bin", b"\xff" + png(6, 4, 6, 4, lambda x, y: (40 * x, 60 * y, 200, 99)))
write("png_image_palette.bin", b"\x07" + png_any(
    4, 2, 8, 3, 1, lambda x, y: ((x + y) % 3,),
    png_chunk(b"PLTE", bytes([255, 0, 0, 0, 255, 0, 0, 0, 255])) +
    png_chunk(b"tRNS", bytes([255, 128, 0]))))
write("png_image_grey16.bin", b"\x0f" + png_any(3, 3, 16, 0, 1, lambda x, y: (9000 * x + 300 * y,)))
write("png_image_interlaced.bin", b"\x1f" + png_any(
    9, 5, 8, 2, 3, lambda x, y: (25 * x, 50 * y, 100), interlaced=True))

# Texts for the date parsers, the error-code reader and the response parsers.
write("rtc_rfc3339.txt", "2024-02-29T23:59:58.123456+09:30")
write("rtc_rfc2822.txt", "Thu, 29 Feb 2024 23:59:58 +0930")
write("webapi_error.json", '{"error":{"code":2105868,"message":"not found","referenceId":"x"}}')
# [header name length][that many bytes of the name looked up][the response head].
write("http_response.txt", b"\x0e" + b"Content-Length" +
      b"HTTP/1.1 206 Partial Content\r\nContent-Length: 12\r\nContent-Range: bytes 0-11/40\r\n"
      b"Set-Cookie: a=b\r\n\r\n")
# [prepare / 4][split at / 256 of the rest][a URI][a second URI merged into the first].
write("http_uri.txt", b"\x40\x80" + b"https://user:pw@example.test:8443/a/b/../c?q=1&r=%20#f"
      b"../d/e?x=y")

# Unlock-state file of the trophy library: twelve bytes of server rows (trophy id, 24-bit time)
# and the marked trophy in the first of them, then the document.
write("trophy_unlocks.bin", bytes([1, 0x10, 0, 0, 2, 0x20, 0, 0, 0x7F, 0, 0, 0]) + (
    '<?xml version="1.0" encoding="UTF-8"?>\n<trophyconf version="1.0" platform="ps4">\n'
    '<trophy id="000" hidden="no" ttype="P" pid="-1" unlockstate="false" timestamp="0"/>\n'
    '<trophy id="001" hidden="no" ttype="G" pid="0" unlockstate="true" timestamp="1700"/>\n'
    '<trophy id="002" hidden="yes" ttype="B" pid="0"/>\n'
    '<group id="000"><trophy id="001"/></group>\n</trophyconf>\n').encode())

# A game texture descriptor (four 64-bit words: address and formats; sizes, swizzles, levels,
# tiling and type; depth; flags) and a first level asked for.
def texture_descriptor(address, data_format, width, height, last_level, tile_mode, kind, first):
    words = [((address >> 8) & ((1 << 38) - 1)) | data_format << 52,
             (width - 1) | (height - 1) << 14 | 4 << 32 | 5 << 35 | 6 << 38 | 7 << 41 |
             last_level << 48 | tile_mode << 52 | kind << 60,
             0, 0]
    return struct.pack("<4QI", *words, first)


write("texture_2d.bin", texture_descriptor(0x12340000, 10, 64, 32, 3, 8, 9, 1))
write("texture_cube.bin", texture_descriptor(0x22340000, 35, 16, 16, 0, 13, 11, 0))
write("http_location.txt", "https://other.test:8443/next/page?from=a#b")
# [ceiling / 16, two bytes big-endian][a gzip body with a fixed time].
write("http_gzip.txt", b"\x00\x40" + gzip.compress(b"a body that is told twice, " * 8, mtime=0))

# An NpId text: base64 of the handle, an at sign and an option.
write("npid_text.txt", base64.b64encode(b"player-one-long") + b"@a1.us")
# A game URL whose tail needs escaping on the request line.
write("request_path.txt", "https://game.test:8443/v1/rooms?name=a b&x=\x7f#frag")


# SPIR-V of the repository's own shaders, made by glslc (a build dependency).
def spirv(path):
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "module.spv")
        subprocess.run(["glslc", "--target-env=vulkan1.2", "-O", "-o", out, path], check=True)
        with open(out, "rb") as module:
            return module.read()


SHADERS = os.path.join(HERE, "..", "..", "src", "graphics", "orvane", "shaders")
TEST_SHADERS = os.path.join(HERE, "..", "..", "tests", "graphics", "orvane", "shaders")
write("spirv_push_pointers.spv", spirv(os.path.join(TEST_SHADERS, "push_pointers.comp")))
write("spirv_bindings.spv", spirv(os.path.join(SHADERS, "look_adapt.comp")))
# The FSR 4 reflection's target takes a pass number before the module.
write("fsr4_pass.bin", b"\x03" + spirv(os.path.join(SHADERS, "look_adapt.comp")))

# The host's routing table as /proc/net/route lays it out: a header, a default route, a local one.
write("net_route.txt",
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n")
# A save file: the magic, a record count at 12, 16-byte records whose u32 at 12 is a key (the
# third the currency's, its amount the float at 8).
write("currency_save.bin", b"ggdL" + bytes(8)[:8] + struct.pack("<I", 3) + b"".join(
    struct.pack("<8sfI", bytes(8), value, key)
    for value, key in [(1.0, 0x11111111), (2.0, 0x22222222), (1234.0, 0x8492DBD1)]))


# The online service's packets: a 15-byte little-endian header (type, command, total size, id)
# and the body; notification and reply bodies of form M (u32 length, then the message).
def vosnet_packet(kind, command, packet_id, body):
    return struct.pack("<BHIQ", kind, command, 15 + len(body), packet_id) + body


def form_m(message):
    return struct.pack("<I", len(message)) + message


write("vosnet_stream.bin",
      vosnet_packet(3, 0, 0, struct.pack("<I", 1)) +
      vosnet_packet(1, 0, 1, b"\x00" + form_m(b"\x0a\x05alice")) +
      vosnet_packet(2, 6, 0, form_m(b"\x0a\x03bob\x10\x01")) +
      vosnet_packet(2, 17, 0, form_m(b"\x0a\x04type\x12\x02{}")) +
      vosnet_packet(2, 18, 0, b""))


# A web API push event's body: length-prefixed texts (service, then the context id, type, data,
# from, to) and a count of key-value pairs.
def push_text(text):
    return struct.pack("<I", len(text)) + text


write("push_event.bin", push_text(b"sessionInvitation") + struct.pack("<I", 7) +
      push_text(b"np:service:invitation") + push_text(b'{"invitationId":"1"}') +
      push_text(b"alice") + push_text(b"bob") + struct.pack("<I", 2) +
      push_text(b"x-np-service") + push_text(b"a") + push_text(b"x-np-id") + push_text(b"b"))

# The exchange's answers: a sized body, a chunked one with a trailer, a gzip body.
write("http_answer_sized.txt",
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello")
write("http_answer_chunked.txt",
      "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\nX-A: b\r\n\r\n"
      "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nTrailer: t\r\n\r\n")
packed = zlib.compressobj(6, zlib.DEFLATED, 31)
gzip_body = packed.compress(b"inflated " * 20) + packed.flush()
write("http_answer_gzip.bin",
      b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
      str(len(gzip_body)).encode() + b"\r\n\r\n" + gzip_body)
