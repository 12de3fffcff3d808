#!/usr/bin/env python3
"""Draws Orvane's own pictures: the notification icons, the trophy medallions, the program
icon (also as the Windows icon file), the launcher logo and the launcher splash picture.

    python3 tools/resources/make_art.py [repository root]
"""

import math
import os
import sys

from imaging import (Canvas, circle, encode_ico, encode_jpeg, encode_png_palette,
                     encode_png_rgba, hex_colour, mix, ring, rounded_box, solid, star, strokes,
                     subtract, union)

WHITE = (1.0, 1.0, 1.0)


# ---- Notification icons (128 x 128) -------------------------------------------------------------

def settings_icon():
    size = 128
    c = size / 2
    teeth = 8

    def gear(x, y):
        dx, dy = x - c, y - c
        angle = math.atan2(dy, dx)
        step = 2 * math.pi / teeth
        sector = round(angle / step) * step
        # Rotate the point into the nearest tooth's frame.
        rx = dx * math.cos(-sector) - dy * math.sin(-sector)
        ry = dx * math.sin(-sector) + dy * math.cos(-sector)
        tooth = rounded_box(0, 0, 10, 9, 3)(rx - 44, ry)
        body = math.hypot(dx, dy) - 38
        return max(min(body, tooth), -(math.hypot(dx, dy) - 16))

    canvas = Canvas(size, size)
    top, bottom = hex_colour("ffffff"), hex_colour("d8dde6")
    canvas.fill(gear, lambda x, y: (*mix(top, bottom, y / size), 1.0))
    return encode_png_rgba(size, size, canvas.rgba_bytes())


def profiles_icon():
    size = 128
    canvas = Canvas(size, size)
    back_colour = hex_colour("b9c0cc")

    def person(cx, head_y, scale):
        head = circle(cx, head_y, 17 * scale)
        shoulders = rounded_box(cx, head_y + 50 * scale, 32 * scale, 24 * scale, 22 * scale)
        cut = lambda x, y: (head_y + 62 * scale) - y  # flat base  # noqa: E731
        return union(head, lambda x, y: max(shoulders(x, y), -cut(x, y)))

    back = person(46, 40, 0.85)
    front = person(74, 46, 1.0)
    # A gap around the front figure keeps the two apart.
    canvas.fill(lambda x, y: max(back(x, y), -(front(x, y) - 5)), solid(back_colour))
    canvas.fill(front, solid(WHITE))
    return encode_png_palette(size, size, canvas.rgba_bytes())


def controller_icon():
    size = 128
    canvas = Canvas(size, size)
    body = union(
        rounded_box(64, 56, 46, 22, 20),
        circle(30, 78, 18),
        circle(98, 78, 18),
        rounded_box(64, 70, 30, 14, 10),
    )
    dpad = union(rounded_box(36, 56, 11, 3.5, 1.5), rounded_box(36, 56, 3.5, 11, 1.5))
    buttons = union(circle(92, 46, 4.5), circle(92, 66, 4.5), circle(82, 56, 4.5),
                    circle(102, 56, 4.5))
    sticks = union(circle(52, 76, 7), circle(76, 76, 7))
    canvas.fill(subtract(body, dpad, buttons, sticks), solid(WHITE))
    return encode_png_palette(size, size, canvas.rgba_bytes())


# ---- Trophy medallions (200 x 200) --------------------------------------------------------------

METALS = {
    "bronze": ("f0b27a", "b8702e", "6e3b12"),
    "silver": ("f4f6f8", "b9bec6", "6b727c"),
    "gold": ("fff2a8", "e8b923", "8a6204"),
    "platinum": ("f2fbff", "b8d4e6", "5f7f96"),
}


def medallion(metal):
    light, mid, dark = (hex_colour(c) for c in METALS[metal])
    size = 200
    c = size / 2
    canvas = Canvas(size, size)

    # Soft shadow under the medal.
    canvas.fill(circle(c + 2, c + 4, 92), solid((0, 0, 0), 0.35), feather=4)
    # Rim: lit from the top left.
    canvas.fill(circle(c, c, 93),
                lambda x, y: (*mix(light, dark, ((x - c) + (y - c)) / 260 + 0.5), 1.0))
    # Face: the light runs the other way, so the rim reads as raised.
    canvas.fill(circle(c, c, 78),
                lambda x, y: (*mix(light, mid, 0.25 + ((c - x) + (c - y)) / -300 + 0.35), 1.0))
    canvas.fill(ring(c, c, 80, 1.6), solid(dark, 0.8))
    canvas.fill(ring(c, c, 70, 0.9), solid(light, 0.5))
    # Emblem: a star standing out from the face, darker outline and a bright upper half.
    emblem = star(c, c + 3, 46, 20)
    canvas.fill(lambda x, y: emblem(x, y) - 3, solid(dark, 0.9))
    canvas.fill(emblem, lambda x, y: (*mix(light, mid, (y - (c - 40)) / 90), 1.0))
    if metal == "platinum":
        sparkle = star(c + 44, c - 44, 13, 3, points=4, rotation=0)
        canvas.fill(sparkle, solid(WHITE, 0.95))
    # Gloss over the upper left.
    gloss = circle(c - 30, c - 38, 58)
    canvas.fill(lambda x, y: max(gloss(x, y), math.hypot(x - c, y - c) - 92),
                solid(WHITE, 0.18), feather=6)
    return encode_png_rgba(size, size, canvas.rgba_bytes())


# ---- Program icon -------------------------------------------------------------------------------

def program_icon_canvas(size):
    """The Orvane mark: a ring crossed by a quill on a deep gradient tile."""
    s = size / 256.0
    canvas = Canvas(size, size)
    top, bottom = hex_colour("2b1d5c"), hex_colour("0f7a8a")
    tile = rounded_box(128 * s, 128 * s, 120 * s, 120 * s, 52 * s)
    canvas.fill(tile, lambda x, y: (*mix(top, bottom, (x + y) / (2 * size)), 1.0))
    canvas.fill(ring(128 * s, 128 * s, 66 * s, 13 * s), solid(WHITE))

    # The quill: a long leaf (two crossing arcs) along the diagonal, with a shaft.
    angle = math.radians(-50)
    ca, sa = math.cos(angle), math.sin(angle)
    length, width = 88 * s, 20 * s
    bend = (length * length + width * width) / (2 * width)

    def leaf(x, y):
        dx, dy = x - 140 * s, y - 118 * s
        u = dx * ca + dy * sa
        v = -dx * sa + dy * ca
        upper = math.hypot(u, v - (bend - width)) - bend
        lower = math.hypot(u, v + (bend - width)) - bend
        return max(upper, lower)

    gold_light, gold_dark = hex_colour("ffe08a"), hex_colour("e0a21a")
    canvas.fill(lambda x, y: leaf(x, y) - 5 * s, solid(bottom, 0.9))
    canvas.fill(leaf, lambda x, y: (*mix(gold_light, gold_dark, (y / size)), 1.0))
    tip = (140 * s - 96 * ca * s, 118 * s - 96 * sa * s)
    canvas.fill(strokes([[tip, (140 * s + 70 * ca * s, 118 * s + 70 * sa * s)]], 2.2 * s),
                solid(hex_colour("7a4a05")))
    return canvas


def program_icon(size):
    return encode_png_rgba(size, size, program_icon_canvas(size).rgba_bytes())


# ---- Launcher logo (960 x 301) ------------------------------------------------------------------

def letter_strokes(letter, x, top, width, height):
    def p(u, v):
        return (x + u * width, top + v * height)

    def arc(cu, cv, ru, rv, a0, a1, steps=24):
        return [p(cu + ru * math.cos(a), cv + rv * math.sin(a))
                for a in (a0 + (a1 - a0) * k / steps for k in range(steps + 1))]

    if letter == "O":
        return [arc(0.5, 0.5, 0.5, 0.5, 0, 2 * math.pi, 48)]
    if letter == "R":
        bowl = [p(0, 0), p(0.5, 0)] + arc(0.5, 0.25, 0.35, 0.25, -math.pi / 2, math.pi / 2) + \
               [p(0, 0.5)]
        return [[p(0, 1), p(0, 0)], bowl, [p(0.45, 0.5), p(0.9, 1)]]
    if letter == "V":
        return [[p(0, 0), p(0.5, 1), p(1, 0)]]
    if letter == "A":
        return [[p(0, 1), p(0.5, 0), p(1, 1)], [p(0.22, 0.64), p(0.78, 0.64)]]
    if letter == "N":
        return [[p(0, 1), p(0, 0), p(1, 1), p(1, 0)]]
    if letter == "E":
        return [[p(0.9, 0), p(0, 0), p(0, 1), p(0.9, 1)], [p(0, 0.5), p(0.72, 0.5)]]
    raise ValueError(letter)


def logo():
    width, height = 960, 301
    canvas = Canvas(width, height)

    mark = program_icon_canvas(240)
    left, top = 20, 30
    for y in range(240):
        for x in range(240):
            i = y * 240 + x
            j = (top + y) * width + left + x
            canvas.r[j], canvas.g[j], canvas.b[j], canvas.a[j] = \
                mark.r[i], mark.g[i], mark.b[i], mark.a[i]

    letters = "ORVANE"
    glyph_w = {"O": 108, "R": 74, "V": 84, "A": 84, "N": 78, "E": 68}
    gap = 26
    x = 300
    text_top, text_h = 96, 108
    white, blue = hex_colour("ffffff"), hex_colour("bfe3ff")
    for letter in letters:
        w = glyph_w[letter]
        shape = strokes(letter_strokes(letter, x, text_top, w, text_h), 10)
        box = (x - 30, text_top - 30, x + w + 34, text_top + text_h + 38)
        canvas.fill(lambda px, py, shape=shape: shape(px - 4, py - 6),
                    solid((0.05, 0.02, 0.15), 0.45), box=box, feather=5)
        canvas.fill(shape, lambda px, py: (*mix(white, blue, (py - text_top) / text_h), 1.0),
                    box=box)
        x += w + gap
    return encode_png_rgba(width, height, canvas.rgba_bytes())


# ---- Launcher splash (1920 x 905, JPEG) ---------------------------------------------------------

def splash():
    width, height = 1920, 905
    horizon = 600
    sky_top, sky_mid, sky_low = hex_colour("0b1030"), hex_colour("3a2a6e"), hex_colour("f39a5b")
    sun_x, sun_y, sun_r = 1380.0, 455.0, 64.0
    layers = [
        # (base line, amplitude, waves, colour): farther layers first, hazier.
        (520, 60, [(0.0021, 1.0, 0.3), (0.0057, 0.45, 1.7), (0.013, 0.2, 4.1)], "6b4f8f"),
        (600, 70, [(0.0017, 1.0, 2.2), (0.0049, 0.5, 0.4), (0.011, 0.25, 3.3)], "47346e"),
        (700, 80, [(0.0013, 1.0, 5.0), (0.0038, 0.55, 2.9), (0.0093, 0.3, 1.1)], "2a1f4a"),
        (800, 60, [(0.0011, 1.0, 1.4), (0.0031, 0.6, 4.4), (0.0079, 0.3, 0.7)], "120d24"),
    ]
    ridges = []
    for base, amplitude, waves, colour in layers:
        heights = []
        for x in range(width):
            h = sum(a * math.sin(f * x * 2 * math.pi / 2 + phase) for f, a, phase in waves)
            heights.append(base - amplitude * h)
        ridges.append((heights, hex_colour(colour)))

    rgb = bytearray(width * height * 3)
    for y in range(height):
        if y < horizon:
            t = y / horizon
            sky = mix(sky_top, sky_mid, t / 0.6) if t < 0.6 else mix(sky_mid, sky_low,
                                                                     (t - 0.6) / 0.4)
        else:
            sky = sky_low
        for x in range(width):
            r, g, b = sky
            d = math.hypot(x - sun_x, y - sun_y)
            glow = math.exp(-d / 260.0) * 0.55
            r, g, b = r + glow, g + glow * 0.75, b + glow * 0.45
            if d < sun_r + 1:
                cover = max(0.0, min(1.0, sun_r + 0.5 - d))
                r, g, b = mix((r, g, b), hex_colour("fff1c9"), cover)
            if y < 420:
                # Sparse stars from a hash of the position.
                hsh = (x * 73856093 ^ y * 19349663) & 0xFFFFF
                if hsh < 90:
                    twinkle = (hsh % 7) / 10.0 + 0.3
                    fade = 1.0 - y / 420
                    r, g, b = r + twinkle * fade, g + twinkle * fade, b + twinkle * fade
            for heights, colour in ridges:
                cover = max(0.0, min(1.0, y + 0.5 - heights[x] + 0.5))
                if cover > 0:
                    r, g, b = mix((r, g, b), colour, cover)
            i = 3 * (y * width + x)
            rgb[i] = max(0, min(255, int(r * 255)))
            rgb[i + 1] = max(0, min(255, int(g * 255)))
            rgb[i + 2] = max(0, min(255, int(b * 255)))
    return encode_jpeg(width, height, rgb, quality=88)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(f"{path}: {len(data)} bytes")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    res = os.path.join(root, "src", "resources")
    write(os.path.join(res, "icons", "settings.png"), settings_icon())
    write(os.path.join(res, "icons", "profiles.png"), profiles_icon())
    write(os.path.join(res, "icons", "controller.png"), controller_icon())
    for metal in ("bronze", "silver", "gold", "platinum"):
        write(os.path.join(res, f"{metal}.png"), medallion(metal))
    write(os.path.join(res, "orvane.png"), program_icon(256))
    sizes = (16, 20, 24, 32, 40, 48, 64, 96, 128, 256)
    write(os.path.join(root, "src", "dist", "quillon.ico"),
          encode_ico([(size, program_icon(size)) for size in sizes]))
    write(os.path.join(res, "launcher", "logo.png"), logo())
    write(os.path.join(res, "launcher", "splash.jpg"), splash())


if __name__ == "__main__":
    main()
