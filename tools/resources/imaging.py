"""Picture and sound writers for the resource generators, standard library only.

A Canvas holds straight-alpha RGBA in floats; shapes are drawn from signed distance functions
(negative inside, in pixels), which gives anti-aliased edges at any size. The writers produce
PNG (RGBA or palette), baseline JPEG, Windows icon files holding PNG images, and PCM WAVE.
"""

import math
import struct
import zlib


# ---- Drawing ------------------------------------------------------------------------------------

class Canvas:
    def __init__(self, width, height, background=(0.0, 0.0, 0.0, 0.0)):
        self.width = width
        self.height = height
        count = width * height
        self.r = [background[0]] * count
        self.g = [background[1]] * count
        self.b = [background[2]] * count
        self.a = [background[3]] * count

    def fill(self, sdf, paint, box=None, feather=0.0):
        """Paints paint(x, y) -> (r, g, b, a) over the shape sdf(x, y) -> distance.

        `feather` widens the soft edge (shadows and glows)."""
        x0, y0, x1, y1 = box if box else (0, 0, self.width, self.height)
        x0 = max(0, int(math.floor(x0)))
        y0 = max(0, int(math.floor(y0)))
        x1 = min(self.width, int(math.ceil(x1)))
        y1 = min(self.height, int(math.ceil(y1)))
        edge = 0.5 + feather
        span = 1.0 + 2.0 * feather
        R, G, B, A = self.r, self.g, self.b, self.a
        w = self.width
        for y in range(y0, y1):
            py = y + 0.5
            row = y * w
            for x in range(x0, x1):
                px = x + 0.5
                d = sdf(px, py)
                if d >= edge:
                    continue
                coverage = 1.0 if d <= -edge else (edge - d) / span
                r, g, b, a = paint(px, py)
                a *= coverage
                if a <= 0.0:
                    continue
                i = row + x
                under = A[i] * (1.0 - a)
                out = a + under
                R[i] = (r * a + R[i] * under) / out
                G[i] = (g * a + G[i] * under) / out
                B[i] = (b * a + B[i] * under) / out
                A[i] = out

    def rgba_bytes(self):
        out = bytearray(self.width * self.height * 4)
        for i in range(self.width * self.height):
            out[4 * i] = to_byte(self.r[i])
            out[4 * i + 1] = to_byte(self.g[i])
            out[4 * i + 2] = to_byte(self.b[i])
            out[4 * i + 3] = to_byte(self.a[i])
        return out


def to_byte(value):
    return max(0, min(255, int(round(value * 255.0))))


def solid(colour, alpha=1.0):
    r, g, b = colour
    return lambda x, y: (r, g, b, alpha)


def hex_colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def mix(c1, c2, t):
    t = max(0.0, min(1.0, t))
    return tuple(a + (b - a) * t for a, b in zip(c1, c2))


# Signed distance functions. Each returns a function of (x, y).

def circle(cx, cy, radius):
    return lambda x, y: math.hypot(x - cx, y - cy) - radius


def ring(cx, cy, radius, half_width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - radius) - half_width


def rounded_box(cx, cy, half_w, half_h, corner):
    def sdf(x, y):
        qx = abs(x - cx) - half_w + corner
        qy = abs(y - cy) - half_h + corner
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - corner
    return sdf


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
    return math.hypot(x - ax - dx * t, y - ay - dy * t)


def strokes(polylines, half_width):
    """Round-capped strokes along polylines (lists of points)."""
    segments = []
    for line in polylines:
        for (ax, ay), (bx, by) in zip(line, line[1:]):
            segments.append((ax, ay, bx, by))

    def sdf(x, y):
        best = 1e9
        for ax, ay, bx, by in segments:
            d = segment_distance(x, y, ax, ay, bx, by)
            if d < best:
                best = d
        return best - half_width
    return sdf


def polygon(points):
    """Filled polygon (even-odd), exact distance to its edges."""
    edges = list(zip(points, points[1:] + points[:1]))

    def sdf(x, y):
        best = 1e9
        inside = False
        for (ax, ay), (bx, by) in edges:
            d = segment_distance(x, y, ax, ay, bx, by)
            if d < best:
                best = d
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                inside = not inside
        return -best if inside else best
    return sdf


def star(cx, cy, outer, inner, points=5, rotation=-math.pi / 2):
    corners = []
    for k in range(points * 2):
        radius = outer if k % 2 == 0 else inner
        angle = rotation + k * math.pi / points
        corners.append((cx + radius * math.cos(angle), cy + radius * math.sin(angle)))
    return polygon(corners)


def union(*shapes):
    return lambda x, y: min(shape(x, y) for shape in shapes)


def subtract(shape, *holes):
    return lambda x, y: max(shape(x, y), max(-hole(x, y) for hole in holes))


# ---- PNG ----------------------------------------------------------------------------------------

def _chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def _filtered_rows(raw, stride, height, bpp):
    """Each row with the filter (none, sub or up) whose bytes sum lowest, a cheap standard
    heuristic."""
    out = bytearray()
    previous = bytes(stride)
    for y in range(height):
        row = raw[y * stride:(y + 1) * stride]
        sub = bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) & 0xFF for i in range(stride))
        up = bytes((row[i] - previous[i]) & 0xFF for i in range(stride))
        candidates = [(0, bytes(row)), (1, sub), (2, up)]
        kind, data = min(candidates, key=lambda c: sum(v if v < 128 else 256 - v for v in c[1]))
        out.append(kind)
        out += data
        previous = row
    return bytes(out)


def encode_png_rgba(width, height, rgba):
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    data = zlib.compress(_filtered_rows(rgba, width * 4, height, 4), 9)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + _chunk(b"IDAT", data) +
            _chunk(b"IEND", b""))


def encode_png_palette(width, height, rgba, levels=16):
    """8-bit palette PNG with transparency; colours and alpha are rounded to `levels` steps
    each so that the palette stays within 256 entries."""
    step = 255.0 / (levels - 1)
    palette = {}
    indices = bytearray(width * height)
    for i in range(width * height):
        r, g, b, a = rgba[4 * i:4 * i + 4]
        if a == 0:
            key = (0, 0, 0, 0)
        else:
            key = tuple(int(round(round(v / step) * step)) for v in (r, g, b, a))
        if key not in palette:
            palette[key] = len(palette)
        indices[i] = palette[key]
    if len(palette) > 256:
        raise ValueError("too many colours for a palette image")
    entries = sorted(palette.items(), key=lambda item: item[1])
    plte = b"".join(bytes(key[:3]) for key, _ in entries)
    trns = bytes(key[3] for key, _ in entries)
    header = struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        raw += indices[y * width:(y + 1) * width]
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + _chunk(b"PLTE", plte) +
            _chunk(b"tRNS", trns) + _chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            _chunk(b"IEND", b""))


# ---- Windows icon -------------------------------------------------------------------------------

def encode_ico(images):
    """images: list of (size, png bytes), each a square 32-bit image."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    directory = b""
    blobs = b""
    for size, png in images:
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
        blobs += png
    return header + directory + blobs


# ---- Baseline JPEG ------------------------------------------------------------------------------

_ZIGZAG = [
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
]

_LUMA_QUANT = [
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
]
_CHROMA_QUANT = [
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
] + [99] * 32

# Huffman tables: code-length counts (1..16 bits) and the symbols in code order.
_DC_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
_DC_VALUES = list(range(12))
_AC_BITS = [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]
_AC_VALUES = [
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52,
    0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
    0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3,
    0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
    0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
]


def _huffman_codes(bits, values):
    assert sum(bits) == len(values)
    codes = {}
    code = 0
    k = 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


def _check_ac_table():
    wanted = {0x00, 0xF0} | {(run << 4) | size for run in range(16) for size in range(1, 11)}
    assert set(_AC_VALUES) == wanted and len(_AC_VALUES) == len(wanted)


class _BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.buffer = 0
        self.count = 0

    def write(self, code, length):
        self.buffer = (self.buffer << length) | code
        self.count += length
        while self.count >= 8:
            self.count -= 8
            byte = (self.buffer >> self.count) & 0xFF
            self.out.append(byte)
            if byte == 0xFF:
                self.out.append(0)
        self.buffer &= (1 << self.count) - 1

    def flush(self):
        if self.count:
            self.write((1 << (8 - self.count)) - 1, 8 - self.count)


def _scaled_table(table, quality):
    scale = 5000 / quality if quality < 50 else 200 - 2 * quality
    return [max(1, min(255, (v * scale + 50) // 100)) for v in table]


_COS = [[(math.sqrt(0.5) if u == 0 else 1.0) * 0.5 * math.cos((2 * x + 1) * u * math.pi / 16)
         for x in range(8)] for u in range(8)]


def _fdct(block):
    rows = []
    for y in range(8):
        line = block[8 * y:8 * y + 8]
        rows.append([sum(c[x] * line[x] for x in range(8)) for c in _COS])
    out = [0.0] * 64
    for u in range(8):
        column = [rows[y][u] for y in range(8)]
        for v in range(8):
            c = _COS[v]
            out[8 * v + u] = sum(c[y] * column[y] for y in range(8))
    return out


def _category(value):
    value = abs(value)
    size = 0
    while value:
        size += 1
        value >>= 1
    return size


def _bits_of(value, size):
    return value if value >= 0 else value + (1 << size) - 1


def encode_jpeg(width, height, rgb, quality=90):
    """Baseline JPEG, YCbCr with 2x2-subsampled chroma, standard Huffman tables."""
    _check_ac_table()
    luma_q = _scaled_table(_LUMA_QUANT, quality)
    chroma_q = _scaled_table(_CHROMA_QUANT, quality)
    dc_codes = _huffman_codes(_DC_BITS, _DC_VALUES)
    ac_codes = _huffman_codes(_AC_BITS, _AC_VALUES)

    # Planes padded to whole 16 x 16 units by repeating the edge.
    pw = (width + 15) // 16 * 16
    ph = (height + 15) // 16 * 16
    Y = [0.0] * (pw * ph)
    Cb = [0.0] * (pw * ph)
    Cr = [0.0] * (pw * ph)
    for y in range(ph):
        sy = min(y, height - 1)
        for x in range(pw):
            sx = min(x, width - 1)
            i = 3 * (sy * width + sx)
            r, g, b = rgb[i], rgb[i + 1], rgb[i + 2]
            j = y * pw + x
            Y[j] = 0.299 * r + 0.587 * g + 0.114 * b - 128.0
            Cb[j] = -0.168736 * r - 0.331264 * g + 0.5 * b
            Cr[j] = 0.5 * r - 0.418688 * g - 0.081312 * b

    writer = _BitWriter()
    last_dc = [0, 0, 0]

    def encode_block(samples, quant, component):
        coefficients = _fdct(samples)
        zz = [int(round(coefficients[_ZIGZAG[k]] / quant[_ZIGZAG[k]])) for k in range(64)]
        diff = zz[0] - last_dc[component]
        last_dc[component] = zz[0]
        size = _category(diff)
        writer.write(*dc_codes[size])
        if size:
            writer.write(_bits_of(diff, size), size)
        run = 0
        for k in range(1, 64):
            value = zz[k]
            if value == 0:
                run += 1
                continue
            while run > 15:
                writer.write(*ac_codes[0xF0])
                run -= 16
            size = _category(value)
            writer.write(*ac_codes[(run << 4) | size])
            writer.write(_bits_of(value, size), size)
            run = 0
        if run:
            writer.write(*ac_codes[0x00])

    for my in range(0, ph, 16):
        for mx in range(0, pw, 16):
            for by, bx in ((0, 0), (0, 8), (8, 0), (8, 8)):
                block = [Y[(my + by + y) * pw + mx + bx + x] for y in range(8) for x in range(8)]
                encode_block(block, luma_q, 0)
            for component, plane in ((1, Cb), (2, Cr)):
                block = []
                for y in range(8):
                    for x in range(8):
                        j = (my + 2 * y) * pw + mx + 2 * x
                        block.append((plane[j] + plane[j + 1] + plane[j + pw] +
                                      plane[j + pw + 1]) / 4.0)
                encode_block(block, chroma_q, component)
    writer.flush()

    def segment(marker, payload):
        return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload

    def dht(table_class, table_id, bits, values):
        return segment(0xC4, bytes([(table_class << 4) | table_id]) + bytes(bits) + bytes(values))

    out = bytearray(b"\xFF\xD8")
    out += segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    out += segment(0xDB, bytes([0]) + bytes(luma_q[_ZIGZAG[k]] for k in range(64)))
    out += segment(0xDB, bytes([1]) + bytes(chroma_q[_ZIGZAG[k]] for k in range(64)))
    out += segment(0xC0, struct.pack(">BHHB", 8, height, width, 3) +
                   bytes([1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1]))
    out += dht(0, 0, _DC_BITS, _DC_VALUES)
    out += dht(1, 0, _AC_BITS, _AC_VALUES)
    out += segment(0xDA, bytes([3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0]))
    out += writer.out
    out += b"\xFF\xD9"
    return bytes(out)


# ---- WAVE ---------------------------------------------------------------------------------------

def encode_wav(samples, channels, rate, info=None, info_size=None):
    """16-bit PCM. `samples` interleaved ints. `info` is a list of (four-letter id, text) put in
    a LIST/INFO chunk; with `info_size` the last text is padded with NUL bytes so that the chunk
    takes exactly that many bytes."""
    data = struct.pack("<%dh" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt
    if info:
        texts = []
        for key, text in info:
            raw = text.encode("ascii") + b"\x00"
            texts.append([key.encode("ascii"), raw + b"\x00" * (len(raw) % 2)])
        if info_size is not None:
            used = 8 + 4 + sum(8 + len(raw) for _, raw in texts)
            missing = info_size - used
            if missing < 0 or missing % 2:
                raise ValueError("the INFO texts do not fit the asked size")
            texts[-1][1] += b"\x00" * missing
        body = b"INFO" + b"".join(key + struct.pack("<I", len(raw)) + raw for key, raw in texts)
        chunks += b"LIST" + struct.pack("<I", len(body)) + body
    chunks += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks
