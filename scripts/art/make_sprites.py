#!/usr/bin/env python3
"""Writes the game's pixel art (content/Sprites/...) and the characters'
animation sets (content/Animations/*.json).

The committed .px and .json files are what the game reads; this script is
how they were made, so a palette or a pose can be changed in one place and
every file written again:

    python3 scripts/art/make_sprites.py            # write content/
    python3 scripts/art/make_sprites.py --preview /tmp/sheet.png

Light comes from the top-left everywhere: highlights on the upper-left
edges, shade on the lower-right. Outlines are one dark plum colour.
"""

import argparse
import glob
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pxart import (canvas, copy, disc, hash01, mirror, outline, paste, radial, replace, ring, rows,  # noqa: E402
                   shift, write, contact_sheet)

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "content"))
SPRITES = os.path.join(ROOT, "Sprites")
INK = "#1b1326"

written = []


def out(rel, frames, palette, comment, **kw):
    written.append(write(SPRITES, rel, frames, palette, comment, **kw))


# ----------------------------------------------------------------------------
# Tiles: 16x16, seamless side by side and stacked. Features never cross an
# edge unless they wrap, and Grass's lower part is exactly Dirt's texture so
# a Grass tile sits on a Dirt tile with no seam.

DIRT_PAL = {"D": "#5e3b2c", "d": "#472a22", "L": "#7a4e36", "p": "#a08c82", "P": "#6c5a5c"}


def dirt_texture():
    c = canvas(16, 16, "D")
    for y in range(16):
        for x in range(16):
            v = hash01(x, y, 7)
            if v < 0.12:
                c[y][x] = "d"
            elif v > 0.93:
                c[y][x] = "L"
    # Pebbles: light on the top-left, shade on the bottom-right; wrapped.
    for px, py in [(2, 3), (11, 1), (7, 8), (13, 11), (3, 13)]:
        c[py % 16][px % 16] = "p"
        c[py % 16][(px + 1) % 16] = "P"
        c[(py + 1) % 16][px % 16] = "P"
        c[(py + 1) % 16][(px + 1) % 16] = "d"
    return c


def tiles():
    dirt = dirt_texture()
    out("Tiles/Dirt", [dirt], DIRT_PAL, "Dirt: packed earth with pebbles; tiles seamlessly and under Grass.")

    grass = copy(dirt)
    # Turf depth per column (wraps: columns 0 and 15 meet their neighbours).
    depth = [5, 4, 4, 5, 6, 5, 4, 4, 5, 4, 5, 6, 5, 4, 4, 5]
    for x in range(16):
        for y in range(depth[x]):
            grass[y][x] = "G"
        grass[depth[x]][x] = "g"  # dark lip where the turf meets the earth
        grass[0][x] = "l"
        if x % 3 == 1:
            grass[1][x] = "l"
    for x, y in [(3, 2), (9, 3), (13, 2), (6, 1)]:
        grass[y][x] = "g"
    # Two roots hanging into the soil.
    grass[depth[4] + 1][4] = "g"
    grass[depth[11] + 1][11] = "g"
    # Small flowers read as 'grass' even at a glance.
    grass[2][10] = "f"
    grass[3][2] = "y"
    pal = dict(DIRT_PAL, G="#4fa64a", g="#2f6e3a", l="#8fd65c", f="#f07ab0", y="#f6e27a")
    out("Tiles/Grass", [grass], pal, "Grass: turf over the Dirt texture; sits on top of Dirt.")

    # Stone: 8x8 blocks, the lower course offset by 4; mortar on each block's
    # bottom row and right column, so the pattern wraps.
    stone = canvas(16, 16)
    for y in range(16):
        for x in range(16):
            course = y // 8
            bx = (x + 4 * course) % 8
            by = y % 8
            if bx == 7 or by == 7:
                ch = "m"
            elif bx == 0 or by == 0:
                ch = "l"
            elif bx == 6 or by == 6:
                ch = "d"
            else:
                ch = "S" if hash01(x, y, 3) > 0.06 else "d"
            stone[y][x] = ch
    for x, y in [(3, 3), (12, 4), (9, 11), (1, 12)]:
        stone[y][x] = "c"
        stone[y][x + 1] = "l"
    pal = {"S": "#6f6b8a", "l": "#9591b0", "d": "#524e6c", "m": "#2d2940", "c": "#3d3954"}
    out("Tiles/Stone", [stone], pal, "Stone: cut blocks in two offset courses.")

    # Brick: 8x4 bricks in running bond.
    brick = canvas(16, 16)
    for y in range(16):
        for x in range(16):
            course = y // 4
            bx = (x + 4 * (course % 2)) % 8
            by = y % 4
            if bx == 7 or by == 3:
                ch = "m"
            elif by == 0 and bx < 6:
                ch = "l"
            elif bx == 6 or by == 2 and bx > 3:
                ch = "d"
            else:
                ch = "B"
            brick[y][x] = ch
    for x, y in [(2, 1), (13, 5), (9, 9), (4, 14)]:
        brick[y][x] = "d"
    pal = {"B": "#a2493e", "l": "#c86e55", "d": "#7a3030", "m": "#3b2232"}
    out("Tiles/Brick", [brick], pal, "Brick: red bricks in running bond.")

    # Wood: a plank platform. Three planks, each with a lit top edge, grain
    # and a dark underside; nail heads where planks butt (columns wrap).
    wood = canvas(16, 16)
    for y in range(16):
        for x in range(16):
            plank = y // 5 if y < 15 else 2
            py = y % 5
            seam = (x + 5 * plank) % 16 == 15
            if y == 15:
                ch = "m"
            elif py == 4:
                ch = "d"
            elif py == 0:
                ch = "l"
            elif seam:
                ch = "d"
            elif (py == 2 and hash01(x, plank, 11) > 0.55):
                ch = "g"
            else:
                ch = "W"
            wood[y][x] = ch
    for plank in range(3):
        sx = (15 - 5 * plank) % 16
        wood[plank * 5 + 2][(sx - 1) % 16] = "n"
        wood[plank * 5 + 2][(sx + 1) % 16] = "n"
    pal = {"W": "#b07a44", "l": "#dca766", "d": "#7a4c2c", "g": "#946236", "m": "#4a2c22", "n": "#e8dcc0"}
    out("Tiles/Wood", [wood], pal, "Wood: a plank platform, three planks with nails.")

    # Crystal: dark violet rock with glowing crystals set into it.
    cr = canvas(16, 16, "R")
    for y in range(16):
        for x in range(16):
            v = hash01(x, y, 5)
            if v < 0.15:
                cr[y][x] = "r"
            elif v > 0.9:
                cr[y][x] = "q"
    paste(cr, """
        ...c....
        ..cCw...
        ..cCC...
        .cCCCx..
        .cCCCx..
        ..cCx...
        ...x....
    """, 1, 1)
    paste(cr, """
        ..m...
        .mMw..
        .mMMy.
        .mMMy.
        ..my..
    """, 9, 3)
    paste(cr, """
        ..c..
        .cCw.
        .cCx.
        ..x..
    """, 6, 10)
    paste(cr, """
        .m..
        mMw.
        .y..
    """, 12, 11)
    pal = {"R": "#3a2a55", "r": "#2a1e40", "q": "#4e3a70", "c": "#5ad8e6", "C": "#9af4f4", "w": "#ffffff",
           "x": "#2f8aa8", "m": "#c86ae6", "M": "#eaa6ff", "y": "#8a3cb0"}
    out("Tiles/Crystal", [cr], pal, "Crystal: violet rock with glowing cyan and pink crystals.")


# ----------------------------------------------------------------------------
# Wizards: 16x16 frames, facing right, feet on the bottom row, so the
# default centred pivot puts the feet on the bottom of a one-unit box.
# Parts are drawn without outline; the outline is added per frame.

SHARED = {"k": INK, "s": "#f2c29a", "S": "#c8866a", "e": INK, "w": "#ece6da", "W": "#b3a8c2",
          "B": "#4a2e3a", "c": "#30202c", "t": "#946038", "T": "#5e3a22", "Y": "#ffe066", "y": "#ffb13b",
          "x": "#ffffff", "G": "#d8e4ffb4", "g": "#9fb2e8a0", "o": "#6c7cc080"}

LOOKS = {
    "Crimson": {"R": "#c8303e", "r": "#ee6a5c", "D": "#7c1a34", "H": "#a8243a", "h": "#d84c4c", "d": "#661430",
                "b": "#f2c14e", "q": "#ff9a3c"},
    "Azure": {"R": "#3274d6", "r": "#6cb0f6", "D": "#1e3c88", "H": "#2a5ebc", "h": "#4e92e6", "d": "#182e72",
              "b": "#f2c14e", "q": "#8ff4ff"},
    "Emerald": {"R": "#2c9c50", "r": "#66d072", "D": "#145a3a", "H": "#237e44", "h": "#48b05c", "d": "#10452e",
                "b": "#f2c14e", "q": "#d0ff70"},
    "Amber": {"R": "#e8a62c", "r": "#fcd86c", "D": "#a0621a", "H": "#d08a22", "h": "#f2b646", "d": "#7e4814",
              "b": "#7a2a5c", "q": "#ff6ad2"},
}

HAT = """
..hh.....
...hH....
...hHd...
..hHHHd..
..bbbbb..
hHHHHHHHd
"""
HAT_TILT = """
.........
..hhh....
...hHHh..
..hHHHdd.
..bbbbb..
hHHHHHHHd
"""
FACE = """
sssesS
wsssw
"""
FACE_DIZZY = """
sxsxs
wsssw
"""
ROBE = """
.rwwwwwRs
.rRwwwRRs
rRRRwRRRD
rRRRRRRRD
rRRRRRRDD
DDDDDDDDD
"""
ROBE_RUN = """
.rwwwwwRs
.rRwwwRRs
rRRRwRRRD
rRRRRRRDD
DDRRRRRDD
.DDDDDDD.
"""
ROBE_FLARE = """
.rwwwwwRs
.rRwwwRRs
.rRRwRRRD
rRRRRRRRD
rRRRRRRRRD
DDDDDDDDDD
"""
ROBE_UP = """
.rwwwwwR.
.rRwwwRR.
rRRRwRRRD
rRRRRRRRD
DRRRRRRDD
DD.DDD.DD
"""
STAFF = ["qq", "qq", "t", "t", "t", "t", "t", "t", "t", "t", "T"]


def wizard(hat=HAT, face=FACE, robe=ROBE, dy=0, dx=0, hat_dy=0, head_dy=0, feet=((3, 15, "BB"), (8, 15, "BB")),
           staff=(12, 3), staff_len=11, arm=None):
    c = canvas(16, 16)
    for fx, fy, piece in feet:
        paste(c, [piece], fx + dx, fy)
    if staff is not None:
        sx, sy = staff
        for j, piece in enumerate(STAFF[:2] + STAFF[2:staff_len]):
            paste(c, [piece], sx + dx, sy + dy + j)
    paste(c, robe, 2 + dx, 9 + dy)
    paste(c, face, 4 + dx, 7 + dy + head_dy)
    paste(c, hat, 2 + dx, 1 + dy + head_dy + hat_dy)
    if arm:
        paste(c, arm[2], arm[0] + dx, arm[1] + dy)
    return outline(c)


def sparkle(c, x, y, big=True):
    if big:
        paste(c, [".Y.", "YxY", ".Y."], x, y)
    else:
        paste(c, ["y"], x + 1, y + 1)


def ghost(phase):
    c = canvas(16, 16)
    body = """
    ..GGGGG..
    .GGGGGGG.
    GGeGGGeGG
    GGGGGGGGG
    GGGGGGGGG
    .GGGGGGGg
    ..GGGGGg.
    """
    tails = ["""
    ...GGGg..
    ....Ggg..
    .....gg..
    ......g..
    """, """
    ...GGGg..
    ...GGg...
    ...gg....
    ...g.....
    """]
    bob = 0 if phase == 0 else 1
    paste(c, body, 3, 5 + bob)
    paste(c, tails[phase], 3, 12 + bob)
    c = outline(c, "o")
    paste(c, HAT, 3, 0 + bob)
    c = outline(c, "k", skip="Go")
    return c


def wizards():
    sets = {}
    for look, colours in LOOKS.items():
        pal = dict(SHARED, **colours)
        base = f"Wizards/{look}/"
        idle = [wizard(), wizard(head_dy=1, staff=(12, 4))]
        out(base + "Idle", idle, pal, f"{look} wizard, idle: two breaths.")

        run = [
            wizard(robe=ROBE_RUN, dx=1, feet=((1, 15, "BB"), (9, 15, "cc"))),
            wizard(robe=ROBE_RUN, dx=1, dy=-1, feet=((4, 14, "cc"), (6, 15, "BB"))),
            wizard(robe=ROBE_RUN, dx=1, feet=((1, 15, "cc"), (9, 15, "BB"))),
            wizard(robe=ROBE_RUN, dx=1, dy=-1, feet=((4, 14, "BB"), (6, 15, "cc"))),
        ]
        out(base + "Run", run, pal, f"{look} wizard, running: four steps, leaning forward.")

        jump = [
            wizard(robe=ROBE_FLARE, dy=-1, feet=((4, 14, "BB"), (7, 14, "cc")), staff=(12, 1), staff_len=9),
            wizard(robe=ROBE_UP, dy=-1, hat_dy=-1, feet=((4, 15, "BB"), (8, 14, "cc")), staff=(12, 2), staff_len=10),
        ]
        out(base + "Jump", jump, pal, f"{look} wizard, in the air: rising, then falling with the hat lifting.")

        stunned = []
        for phase in range(2):
            f = wizard(hat=HAT_TILT, face=FACE_DIZZY, dy=1, staff=None)
            if phase == 0:
                sparkle(f, 0, 0)
                sparkle(f, 12, 2, big=False)
                sparkle(f, 11, 0)
            else:
                sparkle(f, 12, 0)
                sparkle(f, 0, 2, big=False)
                sparkle(f, 1, 1, big=False)
            stunned.append(f)
        out(base + "Stunned", stunned, pal, f"{look} wizard, stunned: dizzy eyes, stars circling the hat.")

        out(base + "Dead", [ghost(0), ghost(1)], pal, f"{look} wizard's ghost, drifting, hat still on.")

        sets[look] = [
            (0, "Idle", 2, 3, True),
            (1, "Run", 4, 10, True),
            (2, "Jump", 2, 4, False),
            (3, "Stunned", 2, 6, True),
            (4, "Dead", 2, 3, True),
        ]
    anim_dir = os.path.join(ROOT, "Animations")
    os.makedirs(anim_dir, exist_ok=True)
    for look, clips in sets.items():
        doc = {"parameter": "State", "clips": [
            {"state": state, "name": name, "sprite": f"Sprites/Wizards/{look}/{name}", "first": 0, "count": count,
             "fps": fps, "loop": loop} for state, name, count, fps, loop in clips]}
        path = os.path.join(anim_dir, look + ".json")
        with open(path, "w") as f:
            f.write(json.dumps(doc, indent=1) + "\n")


# ----------------------------------------------------------------------------
# Spells: projectiles face +x and glow (no dark outline: they fly over the
# dark sky); effects are light so they read on any tile.

def bolt(head, radius, bands, tail, tail_len, seed, wobble=1.0):
    """A glowing head at `head` with a tapering flickering tail to the left."""
    c = canvas(16, 16)
    hx, hy = head
    for x in range(16):
        back = hx - (x + 0.5)
        if back <= 0 or back > tail_len:
            continue
        half = radius * (1 - back / tail_len) ** 0.8
        for y in range(16):
            d = abs(y + 0.5 - hy)
            if d <= half + wobble * (hash01(x, y, seed) - 0.5):
                t = d / max(half, 0.01)
                c[y][x] = tail[0] if t > 0.6 else tail[1] if t > 0.25 or back > tail_len * 0.6 else tail[2]
    radial(c, hx, hy, [(radius + 0.6, bands[0]), (radius - 0.4, bands[1]), (radius - 1.4, bands[2]),
                       (max(radius - 2.4, 0.8), bands[3])])
    return c


def spells():
    fire = bolt((10.5, 8), 3.6, "roYx", "roY", 9, 1)
    out("Spells/Fireball", [fire], {"r": "#c0303a", "o": "#ff7a2c", "Y": "#ffd04a", "x": "#fff6d0"},
        "Fireball: a blazing head with a flickering tail, flying to the right.")

    frost = canvas(16, 16)
    paste(frost, """
        ................
        ................
        ................
        ........c.......
        ...c.....cC.....
        .......bcCCCw...
        ..c...bcCCCCCwx.
        ....bbbcCCCCCCwx
        ..c...bcCCCCCwx.
        .......bcCCCw...
        ...c.....cC.....
        ........c.......
    """, 0, 2)
    out("Spells/FrostBolt", [frost], {"b": "#2f7fc8", "c": "#6cc8f0", "C": "#b8ecff", "w": "#eafcff", "x": "#ffffff"},
        "Frost bolt: an ice shard with a trail of frost motes.")

    arc = bolt((10.5, 8), 3.0, "mMpx", "mMp", 10, 2, wobble=1.4)
    for x, y in [(2, 5), (4, 11), (1, 9)]:
        arc[y][x] = "M"
    out("Spells/ArcaneMissile", [arc], {"m": "#6a3cc8", "M": "#a46cf4", "p": "#e2b8ff", "x": "#ffffff"},
        "Arcane missile: a violet orb with a crackling trail.")

    stone = canvas(16, 16)
    disc(stone, 8, 8, 5.2, "S")
    c2 = canvas(16, 16)
    disc(c2, 8.8, 8.8, 4.6, "S")
    for y in range(16):
        for x in range(16):
            if stone[y][x] == "S" and c2[y][x] != "S":
                stone[y][x] = "d"
    disc(stone, 6.5, 6.3, 2.0, "l", only_clear=False)
    for y in range(16):
        for x in range(16):
            if stone[y][x] == "l" and (x - 6.5) ** 2 + (y - 6.3) ** 2 > 4:
                stone[y][x] = "S"
    paste(stone, ["m", ".m", ".mm", "...m"], 8, 7, skip=".")
    paste(stone, ["m", "m"], 5, 10, skip=".")
    stone = outline(stone, "k")
    out("Spells/Stone", [stone], {"S": "#8a8296", "d": "#5a5268", "l": "#bab2c4", "m": "#4a4258", "k": INK},
        "Boulder: a round grey stone, lit from the top-left.")

    phase = bolt((11, 8), 2.6, "tTcx", "tTc", 11, 4, wobble=0.6)
    for x in range(0, 9, 3):  # gaps in the tail: it slips through walls
        for y in range(16):
            phase[y][x] = "."
    out("Spells/PhaseBolt", [phase], {"t": "#2ac8b4a0", "T": "#5ef8e0d0", "c": "#c8fff4f0", "x": "#ffffff"},
        "Phase bolt: a see-through teal bolt with a broken trail; it passes through walls.")

    drain = bolt((10.5, 8), 3.2, "pPgx", "gGp", 10, 6, wobble=1.6)
    for x, y in [(3, 5), (5, 12), (1, 8), (6, 3)]:
        drain[y][x] = "G"
    out("Spells/DrainBolt", [drain], {"p": "#5a1e78", "P": "#9a3cc0", "g": "#3a9a3c", "G": "#8cf05a",
                                       "x": "#e6ffd0"},
        "Drain bolt: a purple orb trailing sickly green wisps.")

    # Impact: a burst that grows and breaks up.
    f0 = canvas(16, 16)
    radial(f0, 8, 8, [(3.2, "o"), (2.2, "Y"), (1.2, "x")])
    paste(f0, ["x"], 8, 3)
    paste(f0, ["x"], 8, 12)
    paste(f0, ["x"], 3, 8)
    paste(f0, ["x"], 12, 8)
    f1 = canvas(16, 16)
    ring(f1, 8, 8, 3.6, 5.2, "o")
    ring(f1, 8, 8, 2.4, 3.6, "Y")
    disc(f1, 8, 8, 2.4, "x")
    for x, y in [(8, 1), (8, 14), (1, 8), (14, 8), (3, 3), (12, 3), (3, 12), (12, 12)]:
        f1[y][x] = "Y"
    f2 = canvas(16, 16)
    ring(f2, 8, 8, 5.6, 6.8, "o")
    for y in range(16):
        for x in range(16):
            if f2[y][x] == "o" and hash01(x, y, 9) < 0.45:
                f2[y][x] = "."
    for x, y in [(8, 0), (0, 8), (15, 8), (8, 15), (2, 2), (13, 2), (2, 13), (13, 13)]:
        f2[y][x] = "r"
    out("Spells/Impact", [f0, f1, f2], {"r": "#c0303a", "o": "#ff8a3c", "Y": "#ffe066", "x": "#fffbe8"},
        "Impact: a small burst in three frames.")

    # Shockwave: a ring two units across, expanding over three frames.
    sw = []
    for i, r in enumerate([6.0, 10.0, 14.0]):
        f = canvas(32, 32)
        ring(f, 16, 16, r - 2.4, r, "b")
        ring(f, 16, 16, r - 1.4, r - 0.4, "w")
        if i == 2:
            for y in range(32):
                for x in range(32):
                    if f[y][x] != "." and hash01(x, y, 13) < 0.35:
                        f[y][x] = "."
        sw.append(f)
    out("Spells/Shockwave", sw, {"b": "#7ab8ffa0", "w": "#eaf6ffe0"},
        "Shockwave: a ring two units across, expanding.", ppu=16)

    # Frost: shards jutting from the ground where a stun lands.
    shards = """
        ......w.........
        .....wC.........
        .....wCb....w...
        ..w..wCb...wC...
        ..wC.wCCb..wCb..
        .wCb.wCCb.wCCb..
        .wCCbwCCCbwCCb.w
        wCCCbwCCCbwCCCbC
    """
    fr0 = canvas(16, 16)
    paste(fr0, shards, 0, 8)
    fr0 = outline(fr0, "k")
    fr1 = copy(fr0)
    for x, y in [(3, 4), (10, 2), (14, 6)]:
        paste(fr1, [".x.", "xxx", ".x."], x - 1, y - 1)
    out("Spells/Frost", [fr0, fr1], {"w": "#eafcff", "C": "#8ad8f8", "b": "#3a8ac8", "k": "#1a2a5a",
                                      "x": "#ffffff"},
        "Frost: ice shards; the second frame glints.")


# ----------------------------------------------------------------------------
# Icons: 16x16, a symbol on a dark rounded tile ringed in the spell's colour,
# so they read as one family on the status panel under a cooldown overlay.

def icon(symbol, ring_colour, pal, comment, name, x=2, y=2):
    c = canvas(16, 16)
    paste(c, """
        ..kkkkkkkkkkkk..
        .kRRRRRRRRRRRRk.
        kRQQQQQQQQQQQQrk
        kRQQQQQQQQQQQQrk
        kRQQQQQQQQQQQQrk
        kRQQQQQQQQQQQQrk
        kRQQQQQQQQQQQQrk
        kRQQQQQQQQQQQQrk
        kRQQQQQQQQQQQQrk
        kRQQQQQQQQQQQQrk
        kRQQQQQQQQQQQQrk
        kRQQQQQQQQQQQQrk
        kRQQQQQQQQQQQQrk
        kRQQQQQQQQQQQQrk
        .krrrrrrrrrrrrk.
        ..kkkkkkkkkkkk..
    """, 0, 0)
    paste(c, symbol, x, y)
    full = {"k": INK, "R": ring_colour[0], "r": ring_colour[1], "Q": "#2a2040"}
    full.update(pal)
    out("Icons/" + name, [c], full, comment)


FIRE_RING = ("#ff8a3c", "#b8402c")
ICE_RING = ("#8ad8f8", "#2f6fb8")
ARC_RING = ("#b07cf8", "#5a30a8")
EARTH_RING = ("#b4a48c", "#6a5a48")
TEAL_RING = ("#5ef0d8", "#1f8a84")
DRAIN_RING = ("#a04cd0", "#3a7a30")
HEAL_RING = ("#8cf07a", "#2f8a46")
GOLD_RING = ("#ffd866", "#b07a1c")
SKY_RING = ("#a8d8ff", "#4a6ab8")


def icons():
    icon("""
        ......o.....
        .....oo.....
        ....oYo..o..
        ...oYYoo.o..
        ..oYYYYooo..
        ..oYxxYYoo..
        .oYxxxxYYo..
        .oYxxxxYYo..
        .oYYxxYYoo..
        ..ooYYYoo...
        ...ooooo....
    """, FIRE_RING, {"o": "#ff6a2c", "Y": "#ffd04a", "x": "#fff6d0"}, "Fireball icon: a flame.", "Fireball", y=2)
    icon("""
        .....w......
        ...w.w.w....
        ....wCw.....
        .w..wCw..w..
        ..wwwCwww...
        wCCCCxCCCCw.
        ..wwwCwww...
        .w..wCw..w..
        ....wCw.....
        ...w.w.w....
        .....w......
    """, ICE_RING, {"w": "#eafcff", "C": "#6cc8f0", "x": "#ffffff"}, "Frost bolt icon: a snowflake.", "FrostBolt",
         y=2)
    icon("""
        .....p......
        .....p......
        ....pMp.....
        ....MxM.....
        .ppMxxxMpp..
        ....MxM.....
        ....pMp..p..
        .....p..pMp.
        .........p..
        ..p.........
        .pMp........
        ..p.........
    """, ARC_RING, {"p": "#a46cf4", "M": "#d6acff", "x": "#ffffff"}, "Arcane missile icon: a four-point star.",
         "ArcaneMissile", y=2)
    icon("""
        ............
        ....kkkk....
        ..kklllSkk..
        .klllSSSSdk.
        .kllSSSSSdk.
        kSlSSSmSSddk
        kSSSSSmmSddk
        kSSSSSSmddk.
        .kSSSSSddk..
        ..kkddddk...
        ....kkkk....
    """, EARTH_RING, {"S": "#8a8296", "d": "#5a5268", "l": "#bab2c4", "m": "#4a4258"}, "Boulder icon.", "Stone",
         y=2)
    icon("""
        mmmm.....mm.
        BBmm...TTmm.
        mmmm..TcTmm.
        mmBB.TcxcTBB
        mmmmTcxxxcmm
        BBmTcxxxxxcm
        mmmmTcxxxcmm
        mmBB.TcxcTBB
        mmmm..TcTmm.
        BBmm...TTmm.
        mmmm.....mm.
    """, TEAL_RING, {"m": "#5a3a4a", "B": "#8a4a40", "T": "#2ab8a8", "c": "#7ef8e4", "x": "#ffffff"},
         "Phase bolt icon: a teal bolt passing through a brick wall.", "PhaseBolt", y=2)
    icon("""
        ....pppp....
        ..ppPPPPpp..
        .pPPxPPPPPp.
        .pPxPPPPPPp.
        .pPPPPPPPPp.
        ..pPPPPPPp..
        ...ppgpppp..
        ....gG.g....
        ....gG.gG...
        ....G...G...
        ....G.......
    """, DRAIN_RING, {"p": "#5a1e78", "P": "#a444cc", "x": "#f0c8ff", "g": "#3a9a3c", "G": "#8cf05a"},
         "Drain bolt icon: a purple orb dripping green life.", "DrainBolt", y=2)
    icon("""
        ............
        ....kkkk....
        ....kGGk....
        ....kGlk....
        .kkkkGGkkkk.
        .kGGGGGGGGk.
        .kGllGGGGGk.
        .kkkkGGkkkk.
        ....kGGk....
        ....kGGk....
        ....kkkk....
    """, HEAL_RING, {"G": "#5cd86a", "l": "#c8ffb8"}, "Heal icon: a green cross.", "Heal", y=2)
    icon("""
        ............
        ..bb....bb..
        .b..wwww..b.
        b..w....w..b
        b.w..yy..w.b
        b.w.yxxy.w.b
        b.w.yxxy.w.b
        b.w..yy..w.b
        b..w....w..b
        .b..wwww..b.
        ..bb....bb..
    """, SKY_RING, {"b": "#5a8ad8", "w": "#a8d8ff", "y": "#ffe066", "x": "#ffffff"},
         "Shockwave icon: rings spreading from a point.", "Shockwave", y=2)
    icon("""
        .......YYY..
        ......YxY...
        .....YxY....
        ....YxY.....
        ...YxxxxY...
        ....YYxY....
        .....YxY....
        ....YxY.....
        ...YxY......
        ...YY.......
        ...Y........
    """, GOLD_RING, {"Y": "#ffc23a", "x": "#fff6b0"}, "Thunderclap icon: a lightning bolt.", "Thunderclap", y=2)
    icon("""
        ............
        ..p.....cc..
        .....p.cxxc.
        .p.....cxxc.
        ...p.p.cxxc.
        ..p...cxxxxc
        p..p..cxxxxc
        ..p....cxxc.
        .p...p.cxxc.
        ...p...cxxc.
        ........cc..
    """, ARC_RING, {"p": "#b07cf8", "c": "#7a4cd0", "x": "#e8d8ff"},
         "Blink icon: a figure appearing out of scattered motes.", "Blink", y=2)
    icon("""
        ............
        .......Y....
        .......YY...
        .YYYYYYYYY..
        .......YY...
        .......Y....
        ....c.......
        ...cc.......
        ..ccccccccc.
        ...cc.......
        ....c.......
    """, GOLD_RING, {"Y": "#ffd866", "c": "#6cc8f0"}, "Swap icon: two arrows trading places.", "Swap", y=2)
    icon("""
        .....gg.....
        ....gxxg....
        ...gxxxxg...
        ..gxxxxxxg..
        ....gxxg....
        ....gxxg....
        ..g.gxxg.g..
        ..g.gxxg.g..
        ....gggg....
        ..g......g..
        ..g......g..
    """, HEAL_RING, {"g": "#5cd86a", "x": "#d8ffc8"}, "Leap icon: an arrow springing up.", "Leap", y=2)
    icon("""
        .....ww.....
        ....wxxw....
        ...wxxxxw...
        ..wxxwwxxw..
        .wxxw..wxxw.
        ..ww.ww.ww..
        ....wxxw....
        ...wxxxxw...
        ..wxxwwxxw..
        .wxxw..wxxw.
        ..ww....ww..
    """, SKY_RING, {"w": "#6aa8f0", "x": "#eaf6ff"}, "Skyward icon: a double chevron shooting up.",
         "Skyward", y=2)
    icon("""
        ............
        ..pp....pp..
        .pxxp..pxxp.
        .pxxp..pxxp.
        ..pp....pp..
        .pppp..pppp.
        pxxxxp.xxxxp
        pxxxxp.xxxxp
        pxxxxp.xxxxp
        .p..p...p..p
        ............
    """, ARC_RING, {"p": "#b07cf8", "x": "#e8d8ff"},
         "Mirage icon: a figure and its double, one of them the way out.", "Mirage", y=2)


# ----------------------------------------------------------------------------
# Pickups: 16x16, with their own outline so they pop off the tiles.

def pickups():
    heart = canvas(16, 16)
    paste(heart, """
        .....cc.....
        .....CC.....
        ....kwwk....
        ...krrrrk...
        .kkrrrrrrkk.
        krpprrrrrrrk
        krpxrrrrrrdk
        krprrrrrrrdk
        .krrrrrrrdk.
        ..krrrrrdk..
        ...krrrdk...
        ....krdk....
        .....kk.....
    """, 2, 1)
    heart = outline(heart, "k")
    out("Pickups/Health", [heart], {"k": INK, "c": "#8a5a32", "C": "#c48a52", "w": "#e8e0f0", "r": "#e0343f",
                                     "p": "#ff8a8a", "x": "#ffffff", "d": "#9a1a34"},
        "Health pickup: a heart-shaped potion with a cork.")

    scroll = canvas(16, 16)
    paste(scroll, """
        .yyyyyyyyyyyy.
        ybbbbbbbbbbbby
        .yPPPPPPPPPPy.
        ..PPPkkkkPPd..
        ..PPkPPPPkPd..
        ..PPPPPPPkPd..
        ..PPPPPkkPPd..
        ..PPPPkPPPPd..
        ..PPPPPPPPPd..
        ..PPPPkPPPPd..
        ..PPPPPPPPPd..
        .yPPPPPPPPPPy.
        ybbbbbbbbbbbby
        .yyyyyyyyyyyy.
    """, 1, 1)
    scroll = outline(scroll, "K")
    glow = copy(scroll)
    for y in range(16):
        for x in range(16):
            if glow[y][x] == "." and any(0 <= x + dx < 16 and 0 <= y + dy < 16 and scroll[y + dy][x + dx] == "K"
                                         for dx, dy in [(1, 0), (-1, 0), (0, 1), (0, -1)]):
                glow[y][x] = "g"
    out("Pickups/RandomSpell", [scroll, glow], {"K": INK, "k": "#5a2a8a", "y": "#8a5a32", "b": "#c48a52",
                                               "P": "#f4e2b4", "d": "#d0b484", "g": "#ffe46680"},
        "Random spell pickup: a scroll marked '?', pulsing with a glow.")

    tome = canvas(16, 16)
    paste(tome, """
        ..kkkkkkkkkkk.
        .kBBBBBBBBBBpk
        .kBbbbbbbbbBpk
        .kBbBBBBBBbBpk
        .kBbBgggBBbBpk
        .kBbBgYYgBbBpk
        .kBbBgYYgBbBpk
        .kBbBBggBBbBpk
        .kBbBBrrBBbBpk
        .kBbbbrrbbbBpk
        .kBBBBrrBBBBpk
        .kDDDDrrDDDDpk
        ..kkkkrkkkkkk.
        ......r.......
    """, 1, 1)
    out("Pickups/FixedSpell", [tome], {"k": INK, "B": "#3a5ab0", "b": "#d8b04a", "D": "#22357a", "p": "#f0e6cc",
                                        "g": "#d8b04a", "Y": "#ffec8a", "r": "#d0343f"},
        "Fixed spell pickup: a sealed blue tome with a gold clasp and a ribbon.")


# ----------------------------------------------------------------------------
# Interface pieces.

def ui():
    heart = """
        .kk..kk..
        kppkkrrk.
        kpxrrrrrk
        kprrrrrdk
        .krrrrdk.
        ..krrdk..
        ...kdk...
        ....k....
    """
    c = canvas(10, 10)
    paste(c, heart, 0, 1)
    out("UI/Heart", [c], {"k": INK, "r": "#e0343f", "p": "#ff8a8a", "x": "#ffffff", "d": "#9a1a34"},
        "A full heart on the status panel.")
    e = canvas(10, 10)
    paste(e, heart.replace("p", "E").replace("r", "E").replace("x", "e").replace("d", "E"), 0, 1)
    out("UI/HeartEmpty", [e], {"k": INK, "E": "#3a2c4a", "e": "#54446a"}, "An empty heart: the slot of a lost one.")

    frame = canvas(24, 24)
    for y in range(24):
        for x in range(24):
            edge = min(x, y, 23 - x, 23 - y)
            if edge == 0:
                ch = "k"
            elif edge == 1:
                ch = "l" if (x == 1 or y == 1) and x < 22 and y < 22 else "d"
            elif edge == 2:
                ch = "m"
            elif edge == 3:
                ch = "k"
            else:
                ch = "F"
            frame[y][x] = ch
    for ch in [(0, 0), (23, 0), (0, 23), (23, 23)]:
        frame[ch[1]][ch[0]] = "."
    for cx, cy in [(1, 1), (20, 1), (1, 20), (20, 20)]:
        paste(frame, ["gg.", "gGg", ".gg"][0:3] if False else ["ggg", "gGg", "ggg"], cx, cy)
    out("UI/PanelFrame", [frame], {"k": INK, "l": "#8a74b0", "m": "#5a4880", "d": "#3a2c5a", "F": "#241a38e6",
                                    "g": "#d8a84a", "G": "#fff0a0"},
        "Panel frame: a violet-stone rim with gold corner studs over a dark glass fill. Nine-slice.",
        border=(5, 5, 5, 5))

    def button(pressed):
        b = canvas(24, 16)
        top = 2 if pressed else 0
        for y in range(16):
            for x in range(24):
                edge_x = min(x, 23 - x)
                if y < top:
                    continue
                yy = y - top
                h = 16 - top
                if (edge_x == 0 and (yy == 0 or yy == h - 1)):
                    continue
                if edge_x == 0 or yy == 0 or yy == h - 1:
                    ch = "k"
                elif not pressed and yy == h - 2 or not pressed and yy == h - 3:
                    ch = "s"  # the raised lip
                elif yy == 1 and not pressed:
                    ch = "l"
                elif pressed and yy == 1:
                    ch = "d"
                else:
                    ch = "B"
                b[y][x] = ch
        return b
    out("UI/Button", [button(False)], {"k": INK, "B": "#6a4ab0", "l": "#a88ae8", "s": "#3a2670", "d": "#4a3088"},
        "Button: a raised violet slab with a lit top and a shadowed lip. Nine-slice.", border=(4, 4, 4, 5))
    out("UI/ButtonPressed", [button(True)], {"k": INK, "B": "#5a3ca0", "l": "#a88ae8", "s": "#3a2670",
                                             "d": "#3a2670"},
        "Button, held down: pushed in, no lip. Nine-slice; same size as Button.", border=(4, 5, 4, 3))

    arrow = """
        ......kk........
        .....kwk........
        ....kwwk........
        ...kwwwkkkkkkk..
        ..kwwwwwwwwwwk..
        .kwwwwwwwwwwwk..
        ..kwwwwwwwwwwk..
        ...kwwwkkkkkkk..
        ....kwwk........
        .....kwk........
        ......kk........
    """
    left = canvas(16, 16)
    paste(left, arrow, 0, 2)
    tpal = {"k": "#1b1326a0", "w": "#f0eaffd8"}
    out("UI/ArrowLeft", [left], tpal, "Touch control: run left.")
    out("UI/ArrowRight", [mirror(left)], tpal, "Touch control: run right.")
    jump = canvas(16, 16)
    paste(jump, """
        .......kk.......
        ......kwwk......
        .....kwwwwk.....
        ....kwwwwwwk....
        ...kwwwwwwwwk...
        ..kwwwwwwwwwwk..
        ..kkkkwwwwkkkk..
        .....kwwwwk.....
        .....kwwwwk.....
        .....kkkkkk.....
        ................
        ..kkkkkkkkkkkk..
        ..kwwwwwwwwwwk..
        ..kkkkkkkkkkkk..
    """, 0, 1)
    out("UI/JumpIcon", [jump], tpal, "Touch control: jump, an arrow up off a ledge.")
    cast = canvas(16, 16)
    paste(cast, """
        .......k........
        ......kwk.......
        ..k..kwwwk..k...
        .kwk.kwwwk.kwk..
        ..kkkwwwwwkkk...
        ...kwwwwwwwk....
        .kkwwwwwwwwwkk..
        kwwwwwwwwwwwwwk.
        .kkwwwwwwwwwkk..
        ...kwwwwwwwk....
        ..kkkwwwwwkkk...
        .kwk.kwwwk.kwk..
        ..k..kwwwk..k...
        ......kwk.......
        .......k........
    """, 0, 0)
    out("UI/CastIcon", [cast], tpal, "Touch control: cast, a burst of magic.")


# ----------------------------------------------------------------------------
# Background: soft, cool and darker than the play field so it stays behind.

def background():
    cloud = canvas(48, 16)
    for cx, cy, r in [(12, 10, 5.5), (20, 7, 6.5), (29, 8, 6), (37, 10, 5), (24, 11, 5)]:
        disc(cloud, cx, cy, r, "c")
    for y in range(16):
        for x in range(48):
            if y >= 13 and cloud[y][x] == "c":
                cloud[y][x] = "d"
    lit = canvas(48, 16)
    for cx, cy, r in [(12, 10, 5.5), (20, 7, 6.5), (29, 8, 6), (37, 10, 5), (24, 11, 5)]:
        disc(lit, cx - 1.2, cy - 1.2, r - 1.6, "l")
    for y in range(16):
        for x in range(48):
            if lit[y][x] == "l" and cloud[y][x] == "c" and y < 11:
                cloud[y][x] = "l"
            if cloud[y][x] == "c" and y > 10:
                cloud[y][x] = "d"
    for y in range(16):
        cloud[y] = cloud[y]
    out("Background/Cloud", [cloud], {"c": "#b48cc0c8", "l": "#e8bcd0d8", "d": "#7a6aa4b8"},
        "A soft dusk cloud, pink on top and violet below.")

    moon = canvas(24, 24)
    disc(moon, 12, 12, 11.8, "h")
    disc(moon, 12, 12, 10.8, "g")
    disc(moon, 12, 12, 9.5, "M")
    shade = canvas(24, 24)
    disc(shade, 13.5, 13.5, 8.4, "M")
    for y in range(24):
        for x in range(24):
            if moon[y][x] == "M" and shade[y][x] != "M":
                moon[y][x] = "s" if x + y > 24 else "l"
    for cx, cy, r in [(9, 9, 1.8), (15, 14, 2.4), (10, 16, 1.2), (16, 8, 1.0)]:
        disc(moon, cx, cy, r, "c")
    out("Background/Moon", [moon], {"h": "#fff2c418", "g": "#fff2c438", "M": "#f4e2b0", "l": "#fffae4", "s": "#c8b088",
                                     "c": "#d8c294"},
        "The moon with a faint halo and a few craters.")

    import math
    mt = canvas(128, 32)
    for x in range(128):
        t = x / 128.0 * 2 * math.pi
        far = 14 + 6 * math.sin(t * 2 + 0.5) + 3 * math.sin(t * 5 + 1.3) + 1.5 * math.sin(t * 11)
        near = 20 + 5 * math.sin(t * 3 + 2.0) + 2 * math.sin(t * 7 + 0.4)
        for y in range(32):
            if y >= 32 - far:
                mt[y][x] = "f"
            if y >= 32 - near + 6:
                mt[y][x] = "n"
        top = int(32 - far)
        if 0 <= top < 32 and far > 18:
            mt[top][x] = "s"
            if top + 1 < 32 and mt[top + 1][x] == "f":
                mt[top + 1][x] = "s" if x % 2 == 0 else "f"
    out("Background/Mountains", [mt], {"f": "#4a3a72", "n": "#30255a", "s": "#a898d0"},
        "Distant mountains: two ridges in dusk violet, snow on the tallest peaks. Tiles horizontally.")

    out("Background/Star", [[list(".w."), list("wWw"), list(".w.")]], {"w": "#ffe8a070", "W": "#fffbe8"},
        "A twinkling star.")


def particles():
    spark = canvas(5, 5)
    paste(spark, ["..y..", ".yWy.", "yWWWy", ".yWy.", "..y.."], 0, 0)
    out("Particles/Spark", [spark], {"y": "#ffd86680", "W": "#ffffff"},
        "A spark: a white core with a warm edge; tinted per effect.")
    smoke = canvas(8, 8)
    radial(smoke, 4, 4, [(4.0, "a"), (3.0, "b"), (1.8, "c")])
    out("Particles/Smoke", [smoke], {"a": "#b8b0c830", "b": "#c8c0d870", "c": "#d8d0e8a0"},
        "A soft puff of smoke.")
    glow = canvas(8, 8)
    radial(glow, 4, 4, [(4.0, "a"), (3.0, "b"), (2.0, "c"), (1.0, "d")])
    out("Particles/Glow", [glow], {"a": "#ffffff28", "b": "#ffffff60", "c": "#ffffffb0", "d": "#ffffff"},
        "A round white glow; tinted per effect.")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--preview", help="also write a PNG contact sheet of every sprite here")
    ap.add_argument("--only", default="", help="preview only sprites whose path contains this")
    args = ap.parse_args()
    tiles()
    wizards()
    spells()
    icons()
    pickups()
    ui()
    background()
    particles()
    if args.preview:
        paths = sorted(p for p in glob.glob(os.path.join(SPRITES, "**", "*.px"), recursive=True) if args.only in p)
        contact_sheet(paths, args.preview)
    print("wrote %d pictures" % len(written))


if __name__ == "__main__":
    main()
