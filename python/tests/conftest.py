"""Fixtures of the Python tests: meshes made here, the command-line tool, the sample meshes."""

import os
import shutil

import numpy as np
import pytest

import meshlod

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "data")


def grid(n: int, seed: int = 0, jitter: float = 0.2):
    """An n x n grid of vertices in the plane z = 0 jittered in all three axes (seeded), cut
    into 2 (n - 1)^2 triangles, counter-clockwise seen from +z. An open surface with a border,
    whose collapses all have different costs."""
    rng = np.random.default_rng(seed)
    x, y = np.meshgrid(np.arange(n), np.arange(n))
    vertices = np.stack([x.ravel(), y.ravel(), np.zeros(n * n)], axis=1)
    vertices = (vertices + rng.normal(0.0, jitter, vertices.shape)).astype(np.float32)
    corner = (y[:-1, :-1] * n + x[:-1, :-1]).ravel()
    faces = np.concatenate(
        [np.stack([corner, corner + 1, corner + n + 1], 1),
         np.stack([corner, corner + n + 1, corner + n], 1)]
    ).astype(np.uint32)
    return vertices, faces


def tetrahedron():
    """Four vertices, four faces, closed, outward-facing."""
    vertices = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=np.float32)
    faces = np.array([[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]], dtype=np.uint32)
    return vertices, faces


@pytest.fixture(scope="session")
def cli():
    """The meshlod-cli of the build tree (set by ctest), or skip."""
    path = os.environ.get("MESHLOD_CLI") or shutil.which("meshlod-cli")
    if not path or not os.path.exists(path):
        pytest.skip("meshlod-cli not built")
    return path


@pytest.fixture(scope="session")
def bunny_path():
    return os.path.join(DATA, "bunny.m")


@pytest.fixture
def grid_obj(tmp_path):
    path = tmp_path / "grid.obj"
    meshlod.save(path, grid(40, seed=3))
    return str(path)
