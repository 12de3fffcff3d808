#!/usr/bin/env python3
"""The vector icons of keyboard and pad prompts.

    gen_prompt_shapes.py                  writes src/core/prompt_packs/prompt_shapes.json
    gen_prompt_shapes.py DATA OUTPUT_CPP  writes the C++ table from that file (the build runs this)

Run the first form from the project root after changing an outline here; the data file is
committed. Points are in a box of 1000 units with y pointing up, every point a corner. Outer
contours run counter-clockwise and holes clockwise, so the non-zero rule cuts the holes.
"""
import json
import math
import sys

DATA_PATH = "src/core/prompt_packs/prompt_shapes.json"

# name: (height factor, width factor, expected box, contours)
SHAPES = {}


def area(points):
    return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]))


def outer(points):
    return points if area(points) > 0 else points[::-1]


def hole(points):
    return points if area(points) < 0 else points[::-1]


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def arc(cx, cy, r, start, end, steps):
    """Points from angle start to end (degrees, counter-clockwise when end > start)."""
    return [(cx + r * math.cos(math.radians(start + (end - start) * i / steps)),
             cy + r * math.sin(math.radians(start + (end - start) * i / steps)))
            for i in range(steps + 1)]


def circle(cx, cy, r, n):
    return [(cx + r * math.cos(2 * math.pi * i / n), cy + r * math.sin(2 * math.pi * i / n))
            for i in range(n)]


def add(name, height, width, box, contours):
    SHAPES[name] = (height, width, box, contours)


# The six rows written out in full.
add("space", 0.62, 1.55, (0, 0, 1000, 380),
    [[(1000, 0), (1000, 380), (830, 380), (830, 170), (170, 170), (170, 380), (0, 380), (0, 0)]])
add("minus", 0.25, 0.8, (100, 400, 900, 600), [[(900, 400), (900, 600), (100, 600), (100, 400)]])
add("plus", 0.9, 0.9, (100, 100, 900, 900),
    [[(900, 600), (600, 600), (600, 900), (400, 900), (400, 600), (100, 600), (100, 400),
      (400, 400), (400, 100), (600, 100), (600, 400), (900, 400)]])
add("ps_cross", 1.05, 1.05, (96, 96, 904, 904),
    [[(412, 500), (96, 184), (184, 96), (500, 412), (816, 96), (904, 184), (588, 500),
      (904, 816), (816, 904), (500, 588), (184, 904), (96, 816)]])
add("ps_square", 1.0, 1.0, (120, 120, 880, 880),
    [[(120, 120), (880, 120), (880, 880), (120, 880)],
     [(755, 755), (755, 245), (245, 245), (245, 755)]])
add("ps_triangle", 1.05, 1.15, (60, 160, 940, 930),
    [[(940, 160), (500, 930), (60, 160)], [(275, 285), (500, 678), (725, 285)]])

# Keyboard keys.
add("shift", 1.2, 1.2, (59, 0, 941, 984),
    [outer([(270, 0), (730, 0), (730, 520), (941, 520), (500, 984), (59, 520), (270, 520)]),
     hole([(355, 85), (645, 85), (645, 605), (775, 605), (500, 860), (225, 605), (355, 605)])])

# The mouse: a body with rounded corners on a short tail, split into two buttons above a palm.
# Strokes are 70 units wide; the split runs at x 285 to 355, the bar between buttons and palm
# at y 565 to 635.
def body(side=None):
    """The outline with the tail, and a side button on the left when `side` is (y0, y1)."""
    points = [(280, 0), (360, 0), (360, 150), (390, 150)]
    points += arc(390, 400, 250, 270, 360, 8)
    points += arc(390, 750, 250, 0, 90, 8)
    points += arc(250, 750, 250, 90, 180, 8)
    if side is not None:
        y0, y1 = side
        points += [(0, y1), (-150, y1), (-150, y0), (0, y0)]
    points += arc(250, 400, 250, 180, 270, 8)
    points += [(280, 150)]
    return outer(points)


def left_button():
    return hole([(70, 635), (285, 635), (285, 930), (250, 930)] + arc(250, 750, 180, 90, 180, 6))


def right_button():
    return hole([(640 - x, y) for x, y in left_button()])


def both_buttons(wheel=False):
    points = [(70, 635)]
    if wheel:
        points += [(270, 635), (270, 860), (370, 860), (370, 635)]
    points += [(570, 635)] + arc(390, 750, 180, 0, 90, 6) + arc(250, 750, 180, 90, 180, 6)
    return hole(points)


def palm():
    return hole([(70, 565)] + arc(250, 400, 180, 180, 270, 6) + arc(390, 400, 180, 270, 360, 6) +
                [(570, 565)])


def wheel_arrow(direction):
    """A solid arrow in the palm, centred on (320, 390)."""
    up = [(320, 520), (220, 420), (285, 420), (285, 260), (355, 260), (355, 420), (420, 420)]
    turn = {"up": lambda x, y: (x, y),
            "down": lambda x, y: (x, 780 - y),
            "left": lambda x, y: (320 - (y - 390), 390 + (x - 320)),
            "right": lambda x, y: (320 + (y - 390), 390 - (x - 320))}[direction]
    return outer([turn(x, y) for x, y in up])


MOUSE_BOX = (0, 0, 640, 1000)
add("mouse", 1.45, 1.2, MOUSE_BOX, [body(), left_button(), right_button(), palm()])
add("lmb", 1.45, 1.2, MOUSE_BOX, [body(), right_button(), palm()])
add("rmb", 1.45, 1.2, MOUSE_BOX, [body(), left_button(), palm()])
add("mmb", 1.45, 1.2, MOUSE_BOX, [body(), both_buttons(wheel=True), palm()])
for direction in ("up", "down", "left", "right"):
    add("wheel_" + direction, 1.45, 1.2, MOUSE_BOX,
        [body(), both_buttons(), palm(), wheel_arrow(direction)])
add("mouse_back", 1.45, 1.45, (-150, 0, 640, 1000),
    [body(side=(420, 540)), left_button(), right_button(), palm()])
add("mouse_forward", 1.45, 1.45, (-150, 0, 640, 1000),
    [body(side=(610, 730)), left_button(), right_button(), palm()])

# Solid arrows with a shaft.
ARROW_UP = [(500, 984), (116, 500), (360, 500), (360, 0), (640, 0), (640, 500), (884, 500)]
add("arrow_up", 1.0, 1.0, (116, 0, 884, 984), [outer(ARROW_UP)])
add("arrow_down", 1.0, 1.0, (116, 16, 884, 1000), [outer([(x, 1000 - y) for x, y in ARROW_UP])])
add("arrow_left", 1.0, 1.0, (16, 116, 1000, 884), [outer([(1000 - y, x) for x, y in ARROW_UP])])
add("arrow_right", 1.0, 1.0, (0, 116, 984, 884), [outer([(y, x) for x, y in ARROW_UP])])

# Four arrows pointing outwards.
OUT_UP = [(500, 1014), (360, 760), (455, 760), (455, 580), (545, 580), (545, 760), (640, 760)]
add("arrows", 1.3, 1.3, (-14, -14, 1014, 1014),
    [outer(OUT_UP), outer([(x, 1000 - y) for x, y in OUT_UP]),
     outer([(1000 - y, x) for x, y in OUT_UP]), outer([(y, x) for x, y in OUT_UP])])

# Pad buttons of other layouts.
add("menu", 0.85, 1.0, (100, 138, 900, 862),
    [outer(rect(100, 138, 900, 262)), outer(rect(100, 438, 900, 562)),
     outer(rect(100, 738, 900, 862))])
add("view", 0.95, 0.95, (40, 90, 960, 910),
    [outer(rect(40, 90, 700, 750)), hole(rect(130, 180, 610, 660)),
     outer([(300, 750), (390, 750), (390, 820), (870, 820), (870, 440), (700, 440), (700, 350),
            (960, 350), (960, 910), (300, 910)])])
add("share", 1.0, 1.0, (140, 40, 860, 1000),
    [outer([(500, 1000), (330, 760), (455, 760), (455, 330), (545, 330), (545, 760), (670, 760)]),
     outer([(140, 40), (860, 40), (860, 480), (770, 480), (770, 130), (230, 130), (230, 480),
            (140, 480)])])
add("capture", 0.95, 0.95, (110, 110, 890, 890),
    [outer(rect(110, 110, 890, 890)), hole(rect(200, 200, 800, 800)),
     outer(circle(500, 500, 200, 48))])
add("qam", 0.35, 1.2, (25, 375, 975, 625),
    [outer(circle(150, 500, 125, 64)), outer(circle(500, 500, 125, 64)),
     outer(circle(850, 500, 125, 64))])
add("ps_circle", 1.1, 1.1, (70, 70, 930, 930),
    [outer(circle(500, 500, 430, 96)), hole(circle(500, 500, 330, 96))])
add("touchpad", 0.7, 1.35, (30, 250, 970, 750),
    [outer(rect(30, 250, 970, 750)), hole(rect(110, 400, 890, 670))])

ORDER = ["space", "shift", "mouse", "lmb", "rmb", "mmb", "wheel_up", "wheel_down", "wheel_left",
         "wheel_right", "mouse_back", "mouse_forward", "arrow_up", "arrow_down", "arrow_left",
         "arrow_right", "arrows", "minus", "plus", "menu", "view", "share", "capture", "qam",
         "ps_cross", "ps_circle", "ps_square", "ps_triangle", "touchpad"]


def rows():
    """Each outline rounded to whole units and checked against its expected box, in ORDER."""
    assert sorted(ORDER) == sorted(SHAPES)
    for name in ORDER:
        height, width, box, contours = SHAPES[name]
        rounded = []
        for contour in contours:
            points = []
            for x, y in contour:
                point = (int(round(x)), int(round(y)))
                if not points or points[-1] != point:
                    points.append(point)
            if points[0] == points[-1]:
                points.pop()
            rounded.append(points)
        flat = [point for contour in rounded for point in contour]
        xs = [x for x, _ in flat]
        ys = [y for _, y in flat]
        got = (min(xs), min(ys), max(xs), max(ys))
        assert got == box, (name, got, box)
        ends = []
        total = 0
        for contour in rounded:
            total += len(contour)
            ends.append(total)
        yield {"name": name, "height": height, "width": width, "contour_ends": ends,
               "points": [value for point in flat for value in point]}


def write_data(out_path):
    # One icon a line keeps a changed outline's diff to its own line.
    with open(out_path, "w") as out:
        out.write("[\n" + ",\n".join(json.dumps(row) for row in rows()) + "\n]\n")


def write_table(data_path, out_path):
    with open(data_path) as data:
        shapes = json.load(data)
    lines = ["// Generated by tools/gen_prompt_shapes.py; edit the outlines there.",
             '#include "core/prompt_packs/prompt_shapes.h"', "", "namespace PromptPacks {", "",
             "namespace {", ""]
    table = []
    for index, shape in enumerate(shapes):
        name = shape["name"]
        lines.append(f"// {name}")
        ends = ", ".join(map(str, shape["contour_ends"]))
        lines.append(f"constexpr std::uint16_t kEnds{index}[] = {{{ends}}};")
        lines.append(f"constexpr std::int16_t kPoints{index}[] = {{")
        line = "   "
        points = shape["points"]
        for x, y in zip(points[0::2], points[1::2]):
            item = f" {x}, {y},"
            if len(line) + len(item) > 100:
                lines.append(line)
                line = "   "
            line += item
        lines.append(line)
        lines.append("};")
        table.append(f'    {{"{name}", {shape["height"]}f, {shape["width"]}f, kEnds{index}, '
                     f'kPoints{index}}},')
    lines += ["", "constexpr PromptShape kShapes[] = {"] + table + ["};", "", "} // namespace", "",
              "std::span<const PromptShape> PromptShapes() {", "    return kShapes;", "}", "",
              "const PromptShape* FindPromptShape(std::string_view name) {",
              "    for (const PromptShape& shape : kShapes) {",
              "        if (shape.name == name) {", "            return &shape;", "        }",
              "    }", "    return nullptr;", "}", "",
              "} // namespace PromptPacks", ""]
    with open(out_path, "w") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    if len(sys.argv) == 3:
        write_table(sys.argv[1], sys.argv[2])
    else:
        write_data(sys.argv[1] if len(sys.argv) > 1 else DATA_PATH)
