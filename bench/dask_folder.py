#!/usr/bin/env python3
"""A folder of meshes on a local Dask cluster: 4 workers against 1, the same bytes.

usage: /usr/bin/python3 bench/dask_folder.py [--meshes 200] [--levels 2] [--ratio 0.1]
       [--workers 1,4] [--dir DIR]

Makes the folder at run time: the sample meshes (../shared/meshes, else the bundled
data/bunny.m) subdivided 1-to-4 at the edge midpoints LEVELS times and jittered (seeded, one
seed per mesh) by a tenth of the mean edge length. Then for each worker count it starts a
scheduler and that many single-threaded worker processes on 127.0.0.1, times
`python3 -m meshlod simplify FOLDER -o OUT --ratio R --scheduler ...` from start to exit, and
checks that every run wrote the same bytes. Needs the build tree's package on PYTHONPATH
(bench/dask_folder.sh sets it).
"""

import argparse
import filecmp
import os
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np

import meshlod

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def samples():
    shared = os.path.join(TOP, "..", "shared", "meshes")
    names = ["bunny.m", "cow.m", "elephant.m", "fandisk.m"]
    paths = [os.path.join(shared, n) for n in names if os.path.exists(os.path.join(shared, n))]
    return paths or [os.path.join(TOP, "data", "bunny.m")]


def subdivide(vertices, faces):
    """1-to-4 at the edge midpoints, each midpoint made once per edge."""
    a, b, c = faces[:, 0], faces[:, 1], faces[:, 2]
    edges = np.concatenate([np.stack([a, b], 1), np.stack([b, c], 1), np.stack([c, a], 1)])
    keys = np.sort(edges, axis=1)
    unique, inverse = np.unique(keys, axis=0, return_inverse=True)
    inverse = inverse.reshape(-1)
    mid = (vertices[unique[:, 0]].astype(np.float64) + vertices[unique[:, 1]]) / 2
    base = len(vertices)
    m = len(faces)
    ab, bc, ca = (base + inverse[:m], base + inverse[m:2 * m], base + inverse[2 * m:])
    new_faces = np.concatenate([
        np.stack([a, ab, ca], 1), np.stack([ab, b, bc], 1),
        np.stack([ca, bc, c], 1), np.stack([ab, bc, ca], 1),
    ])
    return np.concatenate([vertices, mid.astype(np.float32)]), new_faces.astype(np.uint32)


def make_folder(folder, count, levels):
    os.makedirs(folder, exist_ok=True)
    bases = []
    for path in samples():
        mesh = meshlod.load(path)
        vertices, faces = mesh.vertices, mesh.faces
        for _ in range(levels):
            vertices, faces = subdivide(vertices, faces)
        edge = np.linalg.norm(vertices[faces[:, 0]] - vertices[faces[:, 1]], axis=1).mean()
        bases.append((os.path.splitext(os.path.basename(path))[0], vertices, faces, edge))
    total = 0
    for k in range(count):
        name, vertices, faces, edge = bases[k % len(bases)]
        rng = np.random.default_rng(k)
        jittered = (vertices + rng.normal(0.0, 0.1 * edge, vertices.shape)).astype(np.float32)
        meshlod.save(os.path.join(folder, f"{name}_{k:03d}.ply"), (jittered, faces))
        total += len(faces)
    return total


def start(arguments, log):
    return subprocess.Popen([sys.executable, "-m", *arguments], stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)


def run_on_cluster(folder, output, workers, ratio, scratch):
    scheduler_file = os.path.join(scratch, f"scheduler{workers}.json")
    log = open(os.path.join(scratch, f"cluster{workers}.log"), "w")
    loopback = ["--host", "127.0.0.1", "--dashboard-address", "127.0.0.1:0"]
    processes = [start(["distributed.cli.dask_scheduler", "--port", "0", "--scheduler-file",
                        scheduler_file, *loopback], log)]
    try:
        while not os.path.exists(scheduler_file):
            time.sleep(0.05)
        for k in range(workers):
            processes.append(start(["distributed.cli.dask_worker", "--scheduler-file",
                                    scheduler_file, "--nthreads", "1", "--no-nanny",
                                    "--local-directory", os.path.join(scratch, f"w{workers}_{k}"),
                                    *loopback], log))
        from distributed import Client

        with Client(scheduler_file=scheduler_file, timeout=30) as client:
            client.wait_for_workers(workers, timeout=60)
        began = time.perf_counter()
        subprocess.run([sys.executable, "-m", "meshlod", "simplify", folder, "-o", output,
                        "--ratio", str(ratio), "--scheduler", scheduler_file, "--shared-dir",
                        scratch], check=True)
        return time.perf_counter() - began
    finally:
        for process in processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        for process in processes:
            process.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--meshes", type=int, default=200)
    parser.add_argument("--levels", type=int, default=2)
    parser.add_argument("--ratio", type=float, default=0.1)
    parser.add_argument("--workers", default="1,4")
    parser.add_argument("--dir", help="Scratch folder (default: a fresh one under /tmp)")
    arguments = parser.parse_args()
    scratch = arguments.dir or tempfile.mkdtemp(prefix="meshlod-dask-bench-")
    folder = os.path.join(scratch, "in")
    began = time.perf_counter()
    faces = make_folder(folder, arguments.meshes, arguments.levels)
    print(f"{arguments.meshes} meshes, {faces:,} faces in all, made in "
          f"{time.perf_counter() - began:.1f} s ({scratch})")
    timings = {}
    for workers in [int(w) for w in arguments.workers.split(",")]:
        output = os.path.join(scratch, f"out{workers}")
        timings[workers] = run_on_cluster(folder, output, workers, arguments.ratio, scratch)
        print(f"{workers} worker(s): {timings[workers]:.2f} s")
    counts = sorted(timings)
    first = os.path.join(scratch, f"out{counts[0]}")
    names = sorted(os.listdir(first))
    for workers in counts[1:]:
        other = os.path.join(scratch, f"out{workers}")
        match, mismatch, errors = filecmp.cmpfiles(first, other, names, shallow=False)
        same = not mismatch and not errors and sorted(os.listdir(other)) == names
        print(f"{workers} workers against {counts[0]}: {timings[counts[0]] / timings[workers]:.2f}x"
              f" faster, {'equal' if same else 'DIFFERENT'} bytes ({len(match)} files)")
        if not same:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
