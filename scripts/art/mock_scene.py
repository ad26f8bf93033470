#!/usr/bin/env python3
"""Composes a mock match screen from the committed sprites, to judge the art
together (sky, tiles, four wizards, spells, pickups, hearts):

    python3 scripts/art/mock_scene.py /tmp/scene.png
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pxart import read_px, write_png  # noqa: E402

SPR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "content", "Sprites"))
W, H, S = 320, 180, 3


def main(out):
    px = []
    for y in range(H):
        t = y / H
        top, bot = (22, 16, 44), (92, 52, 96)
        px.extend([tuple(int(top[k] + (bot[k] - top[k]) * t) for k in range(3)) + (255,)] * W)

    def blit(name, x, y, frame=0, flip=False):
        f = read_px(os.path.join(SPR, name + ".px"))[frame]
        for j, r in enumerate(f):
            for i, c in enumerate(r):
                xx, yy = x + (len(r) - 1 - i if flip else i), y + j
                if 0 <= xx < W and 0 <= yy < H and c[3]:
                    a = c[3] / 255.0
                    b = px[yy * W + xx]
                    px[yy * W + xx] = tuple(int(c[k] * a + b[k] * (1 - a)) for k in range(3)) + (255,)

    for x, y in [(20, 12), (70, 30), (130, 8), (200, 22), (250, 40), (300, 14), (160, 50)]:
        blit("Background/Star", x, y)
    blit("Background/Moon", 250, 16)
    for x in range(0, W, 128):
        blit("Background/Mountains", x, 92)
    blit("Background/Cloud", 40, 40)
    blit("Background/Cloud", 190, 60)
    ground = 140
    for x in range(0, W, 16):
        blit("Tiles/Grass", x, ground)
        blit("Tiles/Dirt", x, ground + 16)
        blit("Tiles/Dirt", x, ground + 32)
    for y in range(ground - 64, ground, 16):
        blit("Tiles/Stone", 0, y)
        blit("Tiles/Brick", W - 16, y)
        blit("Tiles/Brick", W - 32, y)
    for x in range(64, 128, 16):
        blit("Tiles/Wood", x, 92)
    for x in range(200, 248, 16):
        blit("Tiles/Wood", x, 100)
    blit("Tiles/Crystal", 160, 76)
    blit("Tiles/Crystal", 176, 76)
    blit("Wizards/Crimson/Idle", 40, ground - 16)
    blit("Wizards/Azure/Run", 90, 92 - 16, 1, flip=True)
    blit("Wizards/Emerald/Jump", 150, 50, 0)
    blit("Wizards/Amber/Stunned", 220, 100 - 16, 0)
    blit("Wizards/Crimson/Dead", 270, ground - 28, 0)
    blit("Spells/Fireball", 60, ground - 18)
    blit("Spells/FrostBolt", 110, 60)
    blit("Spells/ArcaneMissile", 180, 110)
    blit("Spells/DrainBolt", 240, 60)
    blit("Spells/PhaseBolt", 280, 90)
    blit("Spells/Stone", 135, 115)
    blit("Spells/Impact", 215, 76, 1)
    blit("Pickups/Health", 120, ground - 18)
    blit("Pickups/RandomSpell", 180, ground - 18, 1)
    blit("Pickups/FixedSpell", 70, 92 - 18)
    blit("UI/PanelFrame", 4, 4)
    for i in range(3):
        blit("UI/Heart" if i < 2 else "UI/HeartEmpty", 30 + i * 10, 6)
    blit("Icons/Fireball", 8, 8)
    blit("UI/ArrowLeft", 8, H - 20)
    blit("UI/ArrowRight", 28, H - 20)
    blit("UI/JumpIcon", W - 44, H - 20)
    blit("UI/CastIcon", W - 22, H - 20)
    big = []
    for y in range(H * S):
        row = px[(y // S) * W:(y // S + 1) * W]
        big.extend(p for p in row for _ in range(S))
    write_png(out, W * S, H * S, big)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "/tmp/scene.png")
