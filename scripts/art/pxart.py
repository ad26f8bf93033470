"""Small helpers for drawing the game's text pixel art (.px) in code.

A canvas is a list of rows, each a list of one-character palette keys; '.'
is clear. Pieces are multi-line strings pasted onto canvases, so a sprite
can be built from shared parts (a hat, a robe) and outlined in one pass.
"""

import math
import os
import struct
import zlib

CLEAR = "."


def canvas(w, h, fill=CLEAR):
    return [[fill] * w for _ in range(h)]


def rows(text):
    """A piece: a multi-line string, blank lines and indentation dropped."""
    out = [line.strip() for line in text.strip("\n").splitlines()]
    return [r for r in out if r]


def paste(c, piece, x, y, skip=CLEAR):
    """Copies a piece onto a canvas; `skip` characters leave what is below."""
    for j, row in enumerate(rows(piece) if isinstance(piece, str) else piece):
        for i, ch in enumerate(row):
            if ch in skip:
                continue
            yy, xx = y + j, x + i
            if 0 <= yy < len(c) and 0 <= xx < len(c[0]):
                c[yy][xx] = ch


def copy(c):
    return [list(r) for r in c]


def outline(c, key="k", diagonal=False, skip=""):
    """Rings every drawn pixel with `key` on the clear pixels next to it."""
    h, w = len(c), len(c[0])
    out = copy(c)
    nbrs = [(1, 0), (-1, 0), (0, 1), (0, -1)]
    if diagonal:
        nbrs += [(1, 1), (1, -1), (-1, 1), (-1, -1)]
    for y in range(h):
        for x in range(w):
            if c[y][x] != CLEAR:
                continue
            for dx, dy in nbrs:
                xx, yy = x + dx, y + dy
                if 0 <= xx < w and 0 <= yy < h and c[yy][xx] not in (CLEAR, key) and c[yy][xx] not in skip:
                    out[y][x] = key
                    break
    return out


def mirror(c):
    return [list(reversed(r)) for r in c]


def shift(c, dx, dy):
    h, w = len(c), len(c[0])
    out = canvas(w, h)
    for y in range(h):
        for x in range(w):
            xx, yy = x - dx, y - dy
            if 0 <= xx < w and 0 <= yy < h:
                out[y][x] = c[yy][xx]
    return out


def replace(c, mapping):
    return [[mapping.get(ch, ch) for ch in r] for r in c]


def disc(c, cx, cy, r, key, only_clear=False):
    for y in range(len(c)):
        for x in range(len(c[0])):
            if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                if not only_clear or c[y][x] == CLEAR:
                    c[y][x] = key


def ring(c, cx, cy, r0, r1, key):
    for y in range(len(c)):
        for x in range(len(c[0])):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            if r0 <= d <= r1:
                c[y][x] = key


def radial(c, cx, cy, bands):
    """Concentric bands: [(radius, key), ...] from the outside in."""
    for radius, key in bands:
        disc(c, cx, cy, radius, key)


def hash01(x, y, seed):
    """A repeatable pseudo-random value in [0, 1) for a pixel."""
    n = (x * 374761393 + y * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    n = ((n ^ (n >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((n ^ (n >> 16)) & 0xFFFF) / 65536.0


def to_text(frames, palette, comment="", ppu=None, pivot=None, border=None):
    used = []
    for f in frames:
        for r in f:
            for ch in r:
                if ch != CLEAR and ch not in used:
                    used.append(ch)
    widths = {len(r) for f in frames for r in f}
    heights = {len(f) for f in frames}
    assert len(widths) == 1 and len(heights) == 1, (comment, widths, heights)
    lines = []
    for line in comment.strip().splitlines():
        lines.append("# " + line.strip())
    if ppu is not None:
        lines.append("ppu %g" % ppu)
    if pivot is not None:
        lines.append("pivot %g %g" % pivot)
    if border is not None:
        lines.append("border %d %d %d %d" % tuple(border))
    for ch in used:
        if ch not in palette:
            raise KeyError("colour '%s' missing in palette for: %s" % (ch, comment))
        lines.append("%s %s" % (ch, palette[ch]))
    for f in frames:
        lines.append("---")
        lines.extend("".join(r) for r in f)
    return "\n".join(lines) + "\n"


def write(root, rel, frames, palette, comment="", **kw):
    path = os.path.join(root, rel + ".px")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(to_text(frames, palette, comment, **kw))
    return path


# --- preview: parse .px back and write a PNG contact sheet --------------------

def parse_hex(h):
    h = h.lstrip("#")
    if len(h) in (3, 4):
        h = "".join(ch * 2 for ch in h)
    if len(h) == 6:
        h += "ff"
    return tuple(int(h[i:i + 2], 16) for i in range(0, 8, 2))


def read_px(path):
    pal = {".": (0, 0, 0, 0)}
    frames = []
    for raw in open(path):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line == "---":
            frames.append([])
            continue
        if not frames:
            w = line.split()
            if len(w) == 2 and len(w[0]) == 1:
                pal[w[0]] = (0, 0, 0, 0) if w[1] == "clear" else parse_hex(w[1])
            continue
        frames[-1].append([pal[ch] for ch in line])
    return frames


def write_png(path, w, h, px):
    raw = b"".join(b"\x00" + bytes(v for p in px[y * w:(y + 1) * w] for v in p[:3]) for y in range(h))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def contact_sheet(paths, out, scale=4, cols=8, bg=(46, 36, 72)):
    items = []
    for p in paths:
        for f in read_px(p):
            items.append(f)
    cell = max(max(len(f), len(f[0])) for f in items) * scale + 8
    cols = min(cols, len(items))
    nrows = (len(items) + cols - 1) // cols
    W, H = cols * cell, nrows * cell
    px = [bg] * (W * H)
    for n, f in enumerate(items):
        ox, oy = (n % cols) * cell + 4, (n // cols) * cell + 4
        for y, r in enumerate(f):
            for x, c in enumerate(r):
                a = c[3] / 255.0
                for sy in range(scale):
                    for sx in range(scale):
                        i = (oy + y * scale + sy) * W + ox + x * scale + sx
                        b = px[i]
                        px[i] = tuple(int(c[k] * a + b[k] * (1 - a)) for k in range(3)) + (255,)
    write_png(out, W, H, px)
