#!/usr/bin/python3
"""Writes tests/world/grid_path_cases.inc: breadth-first grid searches on
seeded random grids, diagonal moves on and off, with their answers and path
points. Neighbours are expanded left, right, up, down, then (diagonal) down-left,
up-left, down-right, up-right, a diagonal only when both orthogonal cells on
its way were unreached and free before the expansion; the walk back takes the
first neighbour one step nearer in the order left, right, up, down, then
down-left, down-right, up-left, up-right (a diagonal only when neither
orthogonal cell on its way is blocked).

Run from the repository root: /usr/bin/python3 tools/make_grid_path_fixture.py
"""
import random
from collections import deque

LEFT, TOP, CW, CH = 8, 4, 16, 12


def search(blocked, w, h, s, g, diagonal):
    dist = [[0] * h for _ in range(w)]
    for (x, y) in blocked:
        dist[x][y] = -1
    sx, sy = s
    gx, gy = g
    if dist[sx][sy] < 0 or dist[gx][gy] < 0:
        return None
    inside = lambda x, y: 0 <= x < w and 0 <= y < h
    dist[sx][sy] = 1
    queue = deque([(sx, sy)])
    found = False
    while queue:
        x, y = queue.popleft()
        v = dist[x][y]
        if (x, y) == (gx, gy):
            found = True
            break
        free = {d: inside(x + d[0], y + d[1]) and dist[x + d[0]][y + d[1]] == 0
                for d in [(-1, 0), (1, 0), (0, -1), (0, 1)]}
        moves = [(-1, 0), (1, 0), (0, -1), (0, 1)]
        if diagonal:
            moves += [(-1, 1), (-1, -1), (1, 1), (1, -1)]
        for dx, dy in moves:
            nx, ny = x + dx, y + dy
            if not inside(nx, ny) or dist[nx][ny] != 0:
                continue
            if dx and dy and not (free[(dx, 0)] and free[(0, dy)]):
                continue
            dist[nx][ny] = v + 1
            queue.append((nx, ny))
    if not found:
        return None
    open_ = lambda x, y: not inside(x, y) or dist[x][y] != -1
    value = lambda x, y: dist[x][y] if inside(x, y) else -2
    x, y = gx, gy
    walk = []
    while (x, y) != (sx, sy):
        want = dist[x][y] - 1
        step = None
        for dx, dy in [(-1, 0), (1, 0), (0, -1), (0, 1)]:
            if value(x + dx, y + dy) == want:
                step = (dx, dy)
                break
        if step is None and diagonal:
            for dx, dy in [(-1, 1), (1, 1), (-1, -1), (1, -1)]:
                if value(x + dx, y + dy) == want and open_(x + dx, y) and open_(x, y + dy):
                    step = (dx, dy)
                    break
        x, y = x + step[0], y + step[1]
        if (x, y) != (sx, sy):
            walk.append((LEFT + x * CW + CW * 0.5, TOP + y * CH + CH * 0.5))
    return walk[::-1]  # found walking back from the goal


def main():
    rng = random.Random(20261212)
    lines = ["// Made by tools/make_grid_path_fixture.py; do not edit.",
             "// {columns, rows, blocked cells as text (column-major), xs, ys, xg, yg, diagonal, found, {path points}}",
             "// The grid's corner is (%d, %d), its cells %d x %d." % (LEFT, TOP, CW, CH),
             "const GridPathCase kGridPathCases[] = {"]
    for case in range(40):
        w, h = rng.randint(3, 14), rng.randint(3, 14)
        density = rng.choice([0.1, 0.25, 0.35])
        blocked = {(x, y) for x in range(w) for y in range(h) if rng.random() < density}
        s = (rng.randrange(w), rng.randrange(h))
        g = (rng.randrange(w), rng.randrange(h))
        if case % 5 == 0:
            blocked.discard(s)
            blocked.discard(g)
        xs, ys = LEFT + s[0] * CW + rng.randrange(CW), TOP + s[1] * CH + rng.randrange(CH)
        xg, yg = LEFT + g[0] * CW + rng.randrange(CW), TOP + g[1] * CH + rng.randrange(CH)
        text = "".join("#" if (x, y) in blocked else "." for x in range(w) for y in range(h))
        for diagonal in (0, 1):
            walk = search(blocked, w, h, s, g, diagonal)
            pts = "" if walk is None else ", ".join(
                "{%r, %r}" % p for p in [(float(xs), float(ys))] + walk + [(float(xg), float(yg))])
            lines.append('    {%d, %d, "%s", %d, %d, %d, %d, %s, %s, {%s}},' % (
                w, h, text, xs, ys, xg, yg, "true" if diagonal else "false",
                "false" if walk is None else "true", pts))
    lines.append("};")
    with open("tests/world/grid_path_cases.inc", "w") as f:
        f.write("\n".join(lines) + "\n")


main()
