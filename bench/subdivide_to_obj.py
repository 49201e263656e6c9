#!/usr/bin/env python3
"""Writes a line-format mesh subdivided 1-to-4 at the edge midpoints LEVELS times as OBJ.

usage: subdivide_to_obj.py IN.m LEVELS OUT.obj
The bundled bunny (3,674 faces) subdivided four times has 940,544 faces.
"""
import sys


def read_line_mesh(path):
    ids, positions, faces = {}, [], []
    for line in open(path):
        words = line.split()
        if not words:
            continue
        if words[0] == "Vertex" and len(words) >= 5:
            ids[int(words[1])] = len(positions)
            positions.append(tuple(float(w) for w in words[2:5]))
        elif words[0] == "Face" and len(words) >= 5:
            corners = [int(w) for w in words[2:5]]
            if all(c in ids for c in corners):
                faces.append(tuple(ids[c] for c in corners))
    return positions, faces


def subdivide(positions, faces):
    midpoints = {}

    def midpoint(a, b):
        key = (a, b) if a < b else (b, a)
        if key not in midpoints:
            pa, pb = positions[a], positions[b]
            midpoints[key] = len(positions)
            positions.append(tuple((x + y) / 2 for x, y in zip(pa, pb)))
        return midpoints[key]

    result = []
    for a, b, c in faces:
        ab, bc, ca = midpoint(a, b), midpoint(b, c), midpoint(c, a)
        result += [(a, ab, ca), (ab, b, bc), (ca, bc, c), (ab, bc, ca)]
    return positions, result


def main():
    source, levels, target = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    positions, faces = read_line_mesh(source)
    for _ in range(levels):
        positions, faces = subdivide(positions, faces)
    with open(target, "w") as out:
        out.writelines("v %.9g %.9g %.9g\n" % p for p in positions)
        out.writelines("f %d %d %d\n" % (a + 1, b + 1, c + 1) for a, b, c in faces)


main()
