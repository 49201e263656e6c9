"""The bindings: simplify, the progressive mesh, load and save, and their refusals."""

import os
import threading

import numpy as np
import pytest

import meshlod
from conftest import grid, tetrahedron

METHODS = ["quality", "viewer"]


def check_mesh(vertices, faces):
    """The invariants of every mesh the bindings give: dtypes and shapes, faces on existing
    vertices, no face naming a vertex twice, no face twice, finite positions."""
    assert vertices.dtype == np.float32 and vertices.ndim == 2 and vertices.shape[1] == 3
    assert faces.dtype == np.uint32 and faces.ndim == 2 and faces.shape[1] == 3
    assert np.isfinite(vertices).all()
    if len(faces):
        assert int(faces.max()) < len(vertices)
    assert (faces[:, 0] != faces[:, 1]).all() and (faces[:, 1] != faces[:, 2]).all()
    assert (faces[:, 0] != faces[:, 2]).all()
    assert len(np.unique(np.sort(faces, axis=1), axis=0)) == len(faces)


def corners(vertices, faces):
    """The faces as corner positions, which no renumbering of the vertices changes."""
    return vertices[faces.astype(np.int64)]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize(
    "arguments, most_faces",
    [({"ratio": 0.25}, 760), ({"faces_target": 100}, 100), ({"ratio": 0.0}, 760)],
)
def test_simplify_reaches_target_and_reports(method, arguments, most_faces):
    vertices, faces = grid(21, seed=1)
    result = meshlod.simplify(vertices, faces, method=method, **arguments)
    check_mesh(result.vertices, result.faces)
    report = result.report
    assert len(result.faces) <= most_faces
    assert report["method"] == method
    assert report["faces"] == {"input": len(faces), "output": len(result.faces)}
    assert report["vertices"] == {"input": len(vertices), "output": len(result.vertices)}
    assert report["targetFaces"] == arguments.get("faces_target", int(arguments.get("ratio", 0) * len(faces)))
    assert report["reached"] == (len(result.faces) <= report["targetFaces"])
    assert report["stopReason"] in ("target", "error limit", "no collapse left")
    assert report["errorReached"]["absolute"] >= 0.0
    assert report["collapses"] == result.progressive.split_count
    vertices_out, faces_out, attributes, report_out, progressive = result
    assert attributes == {} and report_out is report and progressive is result.progressive


def test_max_error_alone_stops_at_the_limit():
    vertices, faces = grid(21, seed=1)
    loose = meshlod.simplify(vertices, faces, max_error=0.5)
    tight = meshlod.simplify(vertices, faces, max_error=0.001)
    assert tight.report["stopReason"] == "error limit"
    assert tight.report["errorReached"]["relative"] <= 0.001
    assert len(tight.faces) > len(loose.faces)
    assert tight.report["targetFaces"] == 0


def test_keep_borders_keeps_every_border_vertex():
    vertices, faces = grid(15, seed=2)
    result = meshlod.simplify(vertices, faces, ratio=0.1, keep_borders=True)
    n = 15
    border = [i for i in range(n * n) if i % n in (0, n - 1) or i // n in (0, n - 1)]
    kept = {tuple(p) for p in result.vertices.tolist()}
    assert all(tuple(vertices[i].tolist()) in kept for i in border)


@pytest.mark.parametrize("method", METHODS)
def test_progressive_mesh_walks_back_to_the_input_and_down_again(method):
    vertices, faces = grid(16, seed=4)
    result = meshlod.simplify(vertices, faces, ratio=0.1, method=method)
    pm = result.progressive
    assert pm.level == 0 and pm.face_count == len(result.faces)
    counts = [pm.face_count]
    while pm.refine(7) > 0:
        check_mesh(pm.vertices, pm.faces)
        counts.append(pm.face_count)
    assert pm.level == pm.split_count and pm.face_count == len(faces)
    assert counts == sorted(counts)
    if method == "quality":
        # Every level lists the input's faces in input order: the finest is the input itself.
        np.testing.assert_array_equal(pm.vertices, vertices)
        np.testing.assert_array_equal(pm.faces, faces)
    assert pm.refine(5) == 0
    assert pm.coarsen(pm.split_count + 3) == pm.split_count
    assert pm.level == 0 and pm.face_count == len(result.faces)
    if method == "quality":
        np.testing.assert_array_equal(pm.vertices, result.vertices)
        np.testing.assert_array_equal(pm.faces, result.faces)
    pm.seek_faces(len(faces) // 2)
    assert pm.face_count >= len(faces) // 2
    assert pm.coarsen(1) == 1 and pm.face_count < len(faces) // 2


def test_saved_progressive_mesh_reads_back_and_refines_to_the_input(tmp_path):
    vertices, faces = grid(12, seed=5)
    result = meshlod.simplify(vertices, faces, ratio=0.2)
    path = tmp_path / "grid.pm"
    result.progressive.refine(10)
    meshlod.save(path, result)  # the result, whatever level the mesh stands at
    assert result.progressive.level == 10
    back = meshlod.load_progressive(path)
    assert back.level == 0 and back.split_count == result.progressive.split_count
    np.testing.assert_array_equal(back.faces, result.faces)
    back.refine(back.split_count)
    np.testing.assert_array_equal(back.vertices, vertices)
    np.testing.assert_array_equal(back.faces, faces)
    # load() reads a .pm's current level and counts its records.
    level = meshlod.load(path)
    assert level.split_records == result.progressive.split_count
    np.testing.assert_array_equal(level.vertices, result.vertices)


@pytest.mark.parametrize("extension", [".obj", ".ply", ".stl", ".off", ".m"])
def test_save_then_load_gives_the_same_faces(tmp_path, extension):
    vertices, faces = grid(9, seed=6)
    path = tmp_path / ("mesh" + extension)
    meshlod.save(path, (vertices, faces))
    mesh = meshlod.load(path)
    check_mesh(mesh.vertices, mesh.faces)
    # Exact floats in every format; STL renumbers the vertices, which corners do not see.
    np.testing.assert_array_equal(corners(mesh.vertices, mesh.faces), corners(vertices, faces))
    assert mesh.ids.dtype == np.int32 and len(mesh.ids) == len(mesh.vertices)


def test_line_file_ids_survive_load_simplify_save(tmp_path, bunny_path):
    mesh = meshlod.load(bunny_path)
    assert len(mesh.faces) == 3674
    path = tmp_path / "bunny.m"
    meshlod.save(path, mesh)
    again = meshlod.load(path)
    np.testing.assert_array_equal(again.ids, mesh.ids)
    np.testing.assert_array_equal(again.vertices, mesh.vertices)
    result = meshlod.simplify(mesh, ratio=0.5)
    assert set(result.ids.tolist()) <= set(mesh.ids.tolist())


def test_simplify_is_the_same_on_every_thread_and_releases_the_gil():
    vertices, faces = grid(220, seed=7)  # about 96,000 faces
    alone = meshlod.simplify(vertices, faces, ratio=0.05)
    results = [None] * 3
    inside = threading.Event()
    ticks = 0

    def work(index):
        inside.set()
        results[index] = meshlod.simplify(vertices, faces, ratio=0.05)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(3)]
    for thread in threads:
        thread.start()
    inside.wait()
    while any(thread.is_alive() for thread in threads):
        ticks += 1
    for thread in threads:
        thread.join()
    for result in results:
        np.testing.assert_array_equal(result.vertices, alone.vertices)
        np.testing.assert_array_equal(result.faces, alone.faces)
    # Held, the GIL would leave this loop a handful of turns while the engine runs.
    assert ticks > 10000


def test_errors_of_concurrent_calls_stay_with_their_call(tmp_path):
    messages = {}

    def fail(name):
        try:
            meshlod.load(tmp_path / name)
        except meshlod.MeshlodError as error:
            messages[name] = str(error)

    threads = [threading.Thread(target=fail, args=(f"missing{k}.obj",)) for k in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for name, message in messages.items():
        assert message == f"Cannot read {tmp_path / name}: No such file or directory"
    assert len(messages) == 8


def write(path, text):
    path.write_text(text)
    return path


@pytest.mark.parametrize(
    "call, exception, text",
    [
        (lambda d: meshlod.load(d / "none.ply"), meshlod.MeshlodError, "Cannot read {d}/none.ply: No such file"),
        (lambda d: meshlod.load(d), meshlod.MeshlodError, "Cannot read {d}: it is a directory"),
        (lambda d: meshlod.load(write(d / "bad.off", "OFF\n3 1 0\n0 0 0\n")), meshlod.MeshlodError, "bad.off"),
        (lambda d: meshlod.load_progressive(write(d / "plain.m", "Vertex 1 0 0 0\n")), meshlod.MeshlodError, "plain.m"),
        (lambda d: meshlod.save(d / "x.xyz", tetrahedron()), meshlod.MeshlodError, "x.xyz"),
        (lambda d: meshlod.save(d / "no" / "x.obj", tetrahedron()), meshlod.MeshlodError, "x.obj"),
        (lambda d: meshlod.simplify(np.zeros((3, 3)), [[0, 1, 5]], ratio=0.5), meshlod.MeshlodError, "Cannot simplify the mesh: "),
        (lambda d: meshlod.simplify([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 1]], ratio=0.5), meshlod.MeshlodError, "Cannot simplify the mesh: "),
        (lambda d: meshlod.simplify([[np.nan, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 2]], ratio=0.5), meshlod.MeshlodError, "Cannot simplify the mesh: "),
        (lambda d: meshlod.simplify(np.zeros((3, 3)), np.zeros((0, 3), int), ratio=0.5), meshlod.MeshlodError, "holds no faces"),
        (lambda d: meshlod.simplify(np.zeros((3, 2)), [[0, 1, 2]], ratio=0.5), ValueError, "vertices must have shape"),
        (lambda d: meshlod.simplify(np.zeros((3, 3)), [[0, 1]], ratio=0.5), ValueError, "faces must have shape"),
        (lambda d: meshlod.simplify(np.zeros((3, 3)), [[0.0, 1.0, 2.0]], ratio=0.5), TypeError, "integers"),
        (lambda d: meshlod.simplify(np.zeros((3, 3)), [[0, -1, 2]], ratio=0.5), ValueError, "vertex indices"),
        (lambda d: meshlod.simplify(*tetrahedron()), ValueError, "give ratio or faces_target"),
        (lambda d: meshlod.simplify(*tetrahedron(), ratio=0.5, faces_target=2), ValueError, "not both"),
        (lambda d: meshlod.simplify(*tetrahedron(), ratio=1.5), ValueError, "ratio must lie"),
        (lambda d: meshlod.simplify(*tetrahedron(), ratio=0.5, method="fast"), ValueError, "method"),
        (lambda d: meshlod.simplify(*tetrahedron(), ratio=0.5, attributes={"normals": None}), ValueError, "'normals'"),
        (lambda d: meshlod.simplify(*tetrahedron(), ratio=0.5, threads=0), ValueError, "threads"),
        (lambda d: meshlod.simplify(*tetrahedron(), ratio=0.5, ids=[1, 2]), ValueError, "ids"),
        (lambda d: meshlod.simplify(*tetrahedron(), max_error=-1.0), ValueError, "max_error"),
    ],
)
def test_refusals(tmp_path, call, exception, text):
    with pytest.raises(exception) as raised:
        call(tmp_path)
    assert text.format(d=tmp_path) in str(raised.value)
    assert not any(name.startswith("x.") or ".tmp" in name for name in os.listdir(tmp_path))


def test_threads_is_accepted_and_changes_nothing():
    vertices, faces = grid(10, seed=8)
    one = meshlod.simplify(vertices, faces, ratio=0.3)
    four = meshlod.simplify(vertices, faces, ratio=0.3, threads=4)
    np.testing.assert_array_equal(one.faces, four.faces)
