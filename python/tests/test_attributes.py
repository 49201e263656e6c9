"""Attributes through the bindings: a mesh with a UV seam, colours, normals and two materials
made here, simplified, compared byte for byte with meshlod-cli and refined back."""

import base64
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import meshlod
from conftest import grid


def seam_sheet(n: int, seed: int = 0):
    """An n x n grid over [0, 1]^2 with a bump (z = 0.2 sin(3x) cos(2y), jittered in z),
    counter-clockwise seen from +z. Its texture is two islands cut along the column x = 1/2:
    the rows of that column are repeated, the left faces use the first copy (u = x / 2) and
    the right faces the second (u = x / 2 + 0.25), so the cut is a seam. Normals are the
    bump's (unit), colours a smooth ramp in [0, 1], and the faces above y = 1/2 are material 1.

        y
        ^   +----+----+      material 1
        |   | L  | R  |
        |   +----S----+      S: the seam column, one row per side
        |   | L  | R  |      material 0
        +---+----+----+--> x
    Returns (rows, faces, attributes, face_material)."""
    rng = np.random.default_rng(seed)
    x, y = np.meshgrid(np.linspace(0.0, 1.0, n), np.linspace(0.0, 1.0, n))
    x, y = x.ravel(), y.ravel()
    z = 0.2 * np.sin(3 * x) * np.cos(2 * y) + rng.normal(0.0, 0.002, x.shape)
    normal = np.stack([-0.6 * np.cos(3 * x) * np.cos(2 * y), 0.4 * np.sin(3 * x) * np.sin(2 * y),
                       np.ones_like(x)], 1)
    normal /= np.linalg.norm(normal, axis=1, keepdims=True)
    color = np.stack([x, y, 0.5 * (x + y)], 1)
    rows = np.stack([x, y, z], 1)
    seam_column = n // 2
    assert n % 2 == 1  # the seam column lies at x = 1/2
    seam = np.flatnonzero(np.arange(n * n) % n == seam_column)
    copy = {int(v): n * n + k for k, v in enumerate(seam)}
    rows = np.concatenate([rows, rows[seam]])
    normal = np.concatenate([normal, normal[seam]])
    color = np.concatenate([color, color[seam]])
    uv = np.stack([rows[:, 0] / 2, rows[:, 1]], 1)
    uv[n * n:, 0] += 0.25
    uv[:n * n][rows[:n * n, 0] > 0.5, 0] += 0.25
    i, j = np.meshgrid(np.arange(n - 1), np.arange(n - 1))
    corner = (j * n + i).ravel()
    faces = np.concatenate([np.stack([corner, corner + 1, corner + n + 1], 1),
                            np.stack([corner, corner + n + 1, corner + n], 1)])
    right = np.concatenate([i.ravel(), i.ravel()]) >= seam_column
    for f in np.flatnonzero(right):
        faces[f] = [copy.get(int(v), int(v)) for v in faces[f]]
    material = (np.concatenate([j.ravel(), j.ravel()]) >= (n - 1) // 2).astype(np.int64)
    attributes = {"normal": normal.astype(np.float32), "uv": uv.astype(np.float32),
                  "color": color.astype(np.float32)}
    return rows.astype(np.float32), faces.astype(np.uint32), attributes, material


def welded(rows, faces):
    """The faces on positions (rows at bitwise equal positions made one), and the positions."""
    keys = np.ascontiguousarray(rows).view(np.uint32).reshape(-1, 3)
    _, first, inverse = np.unique(keys, axis=0, return_index=True, return_inverse=True)
    return inverse.reshape(-1)[faces], rows[first]


def border_edges(faces):
    edges = np.sort(np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]]), 1)
    unique, counts = np.unique(edges, axis=0, return_counts=True)
    assert counts.max() <= 2, "an edge of more than two faces"
    return unique[counts == 1]


@pytest.mark.parametrize("ratio, threads", [(0.3, None), (0.05, 3)])
def test_seam_stays_closed_and_values_stay_sound(ratio, threads):
    rows, faces, attributes, material = seam_sheet(41)
    result = meshlod.simplify(rows, faces, ratio=ratio, attributes=attributes,
                              face_material=material, threads=threads)
    assert sorted(result.attributes) == ["color", "normal", "uv"]
    assert len(result.faces) <= ratio * len(faces)
    for values in result.attributes.values():
        assert values.dtype == np.float32 and values.shape[0] == len(result.vertices)
    # No tear: welded by position, the only border is the square's (the seam at x = 1/2 and
    # the material border at y = 1/2 closed). Border vertices keep within a little of it: the
    # attributes' error can pull one a hundredth of the side off near a corner.
    on_positions, positions = welded(result.vertices, result.faces)
    for edge in border_edges(on_positions):
        ends = positions[edge]
        assert any(np.all(np.abs(ends[:, a] - side) < 0.02) for a in (0, 1) for side in (0, 1))
    # The seam is still there: positions whose rows differ in u, by the islands' 0.25 (rows of
    # one u at a position are the two materials' wedges).
    keys = np.ascontiguousarray(result.vertices).view(np.uint32).reshape(-1, 3)
    _, inverse = np.unique(keys, axis=0, return_inverse=True)
    inverse = inverse.reshape(-1)
    uv = result.attributes["uv"]
    seams = 0
    for position in np.unique(inverse):
        us = np.sort(uv[inverse == position, 0])
        if us[-1] - us[0] > 1e-3:
            seams += 1
            assert np.isclose(us[-1] - us[0], 0.25, atol=0.02)
    assert seams >= 2
    assert np.array_equal(np.unique(result.face_material), [0, 1])
    # Values in range: normals unit, colours and texture coordinates within the input's.
    assert np.allclose(np.linalg.norm(result.attributes["normal"], axis=1), 1.0, atol=1e-5)
    # (A value at the optimum may overshoot its neighbours' by a rounding's worth of the fit.)
    assert -1e-3 <= result.attributes["color"].min() <= result.attributes["color"].max() <= 1.001
    assert -1e-3 <= uv[:, 0].min() and uv[:, 0].max() <= 0.751
    assert -1e-3 <= uv[:, 1].min() and uv[:, 1].max() <= 1.001
    assert result.report["wedges"]["output"] == len(result.vertices)


def test_refine_to_the_full_level_gives_the_input_back(tmp_path):
    rows, faces, attributes, material = seam_sheet(21, seed=4)
    attributes["uv1"] = attributes["uv"][:, ::-1].copy()
    del attributes["color"]
    attributes["color"] = np.concatenate(
        [attributes["normal"] * 0.5 + 0.5, np.full((len(rows), 1), 0.75, np.float32)], 1)
    result = meshlod.simplify(rows, faces, faces_target=40, attributes=attributes,
                              face_material=material)
    result.progressive.save(tmp_path / "sheet.mlpm")
    for progressive in (result.progressive, meshlod.load_progressive(tmp_path / "sheet.mlpm")):
        progressive.refine(progressive.split_count)
        level = progressive.mesh()
        # Faces in input order, every corner with its position and values bit for bit.
        np.testing.assert_array_equal(level.vertices[level.faces], rows[faces])
        assert sorted(level.attributes) == sorted(attributes)
        for name, values in attributes.items():
            np.testing.assert_array_equal(level.attributes[name][level.faces], values[faces])
        np.testing.assert_array_equal(level.face_material, material)
        progressive.coarsen(progressive.split_count)
        assert progressive.face_count == len(result.faces)
        np.testing.assert_array_equal(progressive.attributes["uv1"], result.attributes["uv1"])


def run_cli(cli, *arguments):
    done = subprocess.run([cli, "-q", *arguments], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


def companions(folder, stem):
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder))
            if name.startswith(stem)}


@pytest.mark.parametrize(
    "extension, n, options, arguments",
    [
        (".glb", 41, ["--ratio", "0.2"], {"ratio": 0.2}),
        (".gltf", 31, ["--faces", "300", "--attribute-weights", "color=2,normal=0"],
         {"faces_target": 300, "attribute_weights": {"color": 2, "normal": 0}}),
        (".obj", 31, ["--ratio", "0.1", "--keep-borders"], {"ratio": 0.1, "keep_borders": True}),
        (".ply", 31, ["--ratio", "0.25", "--max-error", "0.01"],
         {"ratio": 0.25, "max_error": 0.01}),
        # Enough faces to run in blocks, on several threads.
        (".glb", 191, ["--ratio", "0.05", "--threads", "4"], {"ratio": 0.05, "threads": 4}),
    ],
)
def test_load_simplify_save_writes_what_meshlod_cli_writes(cli, tmp_path, extension, n, options,
                                                          arguments):
    rows, faces, attributes, material = seam_sheet(n, seed=2)
    source = tmp_path / ("sheet" + extension)
    meshlod.save(source, meshlod.Mesh(rows, faces, np.zeros(0), attributes=attributes,
                                      face_material=material))
    (tmp_path / "cli").mkdir()
    (tmp_path / "py").mkdir()
    run_cli(cli, "simplify", str(source), "-o", str(tmp_path / "cli" / ("out" + extension)),
            "--pm", str(tmp_path / "cli" / "out.mlpm"), *options)
    mesh = meshlod.load(source)
    assert sorted(mesh.attributes) == (["color", "normal", "uv"] if extension != ".obj"
                                       else ["normal", "uv"])
    result = meshlod.simplify(mesh, **arguments)
    meshlod.save(tmp_path / "py" / ("out" + extension), result)
    result.save(tmp_path / "py" / "out.mlpm")
    written = companions(tmp_path / "cli", "out")
    assert len(written) >= 2
    assert companions(tmp_path / "py", "out") == written
    # refine reads the Python's progressive asset as its own.
    for folder in ("refined", "converted"):
        (tmp_path / folder).mkdir()
    run_cli(cli, "refine", str(tmp_path / "py" / "out.mlpm"), "--ratio", "1", "-o",
            str(tmp_path / "refined" / ("full" + extension)))
    run_cli(cli, "convert", str(source), str(tmp_path / "converted" / ("full" + extension)))
    assert companions(tmp_path / "refined", "full") == companions(tmp_path / "converted", "full")


def test_load_keeps_materials_and_save_writes_the_file_back(cli, tmp_path):
    (tmp_path / "box.mtl").write_text("newmtl red\nKd 1 0 0\n\nnewmtl blue\nKd 0 0 1\n")
    (tmp_path / "box.obj").write_text(
        "mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 0.5 1\n"
        "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 0.5\nvn 0 0 1\n"
        "g base\nusemtl red\nf 1/1/1 2/2/1 5/5/1\nf 2/2/1 3/3/1 5/5/1\n"
        "usemtl blue\nf 3/3/1 4/4/1 5/5/1\nf 4/4/1 1/1/1 5/5/1\n")
    mesh = meshlod.load(tmp_path / "box.obj")
    assert mesh.vertices.shape == (5, 3) and sorted(mesh.attributes) == ["normal", "uv"]
    np.testing.assert_array_equal(mesh.face_material, [0, 0, 1, 1])
    assert mesh.info()["materials"] == ["red", "blue"]
    assert meshlod.load(tmp_path / "box.obj", attributes=False).attributes is None
    meshlod.save(tmp_path / "again.obj", mesh)
    run_cli(cli, "convert", str(tmp_path / "box.obj"), str(tmp_path / "cli.obj"))
    assert (tmp_path / "again.obj").read_bytes() == (tmp_path / "cli.obj").read_bytes().replace(
        b"cli.mtl", b"again.mtl")
    assert (tmp_path / "again.mtl").read_bytes() == (tmp_path / "cli.mtl").read_bytes()


def test_folder_run_keeps_attributes_as_meshlod_cli_does(cli, tmp_path):
    pytest.importorskip("distributed")
    (tmp_path / "in").mkdir()
    rows, faces, attributes, material = seam_sheet(25, seed=5)
    for name in ("sheet.obj", "sheet2.glb", "sheet3.gltf"):
        meshlod.save(tmp_path / "in" / name, meshlod.Mesh(rows, faces, np.zeros(0),
                                                          attributes=attributes,
                                                          face_material=material))
    done = subprocess.run([sys.executable, "-m", "meshlod", "simplify", str(tmp_path / "in"),
                           "-o", str(tmp_path / "out"), "--ratio", "0.2"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    (tmp_path / "cli").mkdir()
    for name in ("sheet.obj", "sheet2.glb", "sheet3.gltf"):
        run_cli(cli, "simplify", str(tmp_path / "in" / name), "-o", str(tmp_path / "cli" / name),
                "--ratio", "0.2")
    assert companions(tmp_path / "out", "sheet") == companions(tmp_path / "cli", "sheet")
    assert sorted(os.listdir(tmp_path / "out")) == [
        "sheet.mtl", "sheet.obj", "sheet2.glb", "sheet3.bin", "sheet3.gltf"]


def three_rows():
    rows = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], np.float32)
    return rows, np.array([[0, 1, 2]], np.uint32)


@pytest.mark.parametrize(
    "call, exception, text",
    [
        (lambda: meshlod.simplify(*three_rows(), ratio=0.5, attributes={"uv": np.zeros((2, 2))}),
         ValueError, "attributes['uv'] must have shape (3, 2)"),
        (lambda: meshlod.simplify(*three_rows(), ratio=0.5, attributes={"color": np.zeros((3, 2))}),
         ValueError, "(3, 3) or (3, 4)"),
        (lambda: meshlod.simplify(*three_rows(), ratio=0.5,
                                  attributes={"normal": [[0, 0, 1], [0, 0, np.nan], [0, 0, 1]]}),
         ValueError, "not finite (row 1)"),
        (lambda: meshlod.simplify(*three_rows(), ratio=0.5, attributes={"normals": np.zeros((3, 3))}),
         ValueError, "'normals'"),
        (lambda: meshlod.simplify(*three_rows(), ratio=0.5,
                                  attributes={"uv": np.zeros((3, 2)), "uv0": np.zeros((3, 2))}),
         ValueError, "set 0 twice"),
        (lambda: meshlod.simplify(*three_rows(), ratio=0.5, attributes={"uv1": np.zeros((3, 2))}),
         ValueError, "without gaps"),
        (lambda: meshlod.simplify(*three_rows(), ratio=0.5, attributes={"uv": [["a", "b"]] * 3}),
         TypeError, "numbers"),
        (lambda: meshlod.simplify(*three_rows(), ratio=0.5, face_material=[0, 1]),
         ValueError, "face_material must have shape (1,)"),
        (lambda: meshlod.simplify(*three_rows(), ratio=0.5, attributes={}, method="viewer"),
         ValueError, "quality method"),
        (lambda: meshlod.simplify(*three_rows(), ratio=0.5, attribute_weights={"uv": 1}),
         ValueError, "needs attributes"),
        (lambda: meshlod.simplify(*three_rows(), ratio=0.5, attributes={},
                                  attribute_weights={"uv": -1}), ValueError, "not below 0"),
        (lambda: meshlod.simplify(*three_rows(), ratio=0.5, attributes={},
                                  attribute_weights={"position": 1}), ValueError, "'position'"),
        (lambda: meshlod.simplify(np.zeros((3, 3)), [[0, 1, 2]], ratio=0.5, attributes={}),
         meshlod.MeshlodError, "Cannot simplify the mesh: "),
        (lambda: meshlod.simplify(three_rows()[0], [[0, 1, 3]], ratio=0.5, attributes={}),
         meshlod.MeshlodError, "beyond the rows"),
        (lambda: meshlod.simplify([[np.inf, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 2]], ratio=0.5,
                                  attributes={}), meshlod.MeshlodError, "Cannot simplify the mesh"),
    ],
)
def test_refusals(call, exception, text):
    with pytest.raises(exception) as raised:
        call()
    assert text in str(raised.value)


def test_write_refusals_leave_no_file(tmp_path):
    rows, faces = three_rows()
    mesh = meshlod.Mesh(rows, faces, np.zeros(0), attributes={"uv": np.zeros((3, 2))})
    with pytest.raises(meshlod.MeshlodError, match="x.stl"):
        meshlod.save(tmp_path / "x.stl", mesh)
    result = meshlod.simplify(mesh, ratio=1.0)
    with pytest.raises(meshlod.MeshlodError, match="x.pm"):
        result.save(tmp_path / "x.pm")
    (tmp_path / "bad.mlpm").write_bytes(b"not a progressive asset")
    with pytest.raises(meshlod.MeshlodError, match="bad.mlpm"):
        meshlod.load_progressive(tmp_path / "bad.mlpm")
    assert os.listdir(tmp_path) == ["bad.mlpm"]


def test_viewer_method_on_an_asset_takes_its_positions(cli, tmp_path):
    rows, faces, attributes, material = seam_sheet(15, seed=6)
    source = tmp_path / "sheet.glb"
    meshlod.save(source, meshlod.Mesh(rows, faces, np.zeros(0), attributes=attributes))
    run_cli(cli, "simplify", str(source), "-o", str(tmp_path / "cli.obj"), "--ratio", "0.3",
            "--method", "viewer")
    result = meshlod.simplify(meshlod.load(source), ratio=0.3, method="viewer")
    assert result.attributes == {}
    meshlod.save(tmp_path / "py.obj", result)
    assert (tmp_path / "py.obj").read_bytes() == (tmp_path / "cli.obj").read_bytes()


def skinned_scene(path):
    """A glTF of a ground (a 9 x 9 grid, node 0) and an arm of two quads skinned to two joints
    (node 1, skin 0 of nodes 2 and 3, with inverse bind matrices), its buffer embedded."""
    ground, ground_faces = grid(9, seed=4, jitter=0.05)
    arm = np.array([[0, 0, 1], [1, 0, 1], [2, 0, 1], [0, 1, 1], [1, 1, 1], [2, 1, 1]],
                   dtype=np.float32)
    arm_faces = np.array([[0, 1, 4], [0, 4, 3], [1, 2, 5], [1, 5, 4]], dtype=np.uint16)
    joints = np.tile(np.array([0, 1, 0, 0], dtype=np.uint8), (6, 1))
    joints[[0, 3]] = 0
    share = np.array([0, 0.5, 1, 0, 0.5, 1], dtype=np.float32)
    weights = np.stack([1 - share, share, 0 * share, 0 * share], 1).astype(np.float32)
    bind = np.tile(np.eye(4, dtype=np.float32).ravel(), 2)
    bind[16 + 12] = -1.0
    chunks = [ground, ground_faces.astype(np.uint32), arm, arm_faces, joints, weights, bind]
    views, data = [], b""
    for chunk in chunks:
        data += b"\0" * (-len(data) % 4)
        views.append({"buffer": 0, "byteOffset": len(data), "byteLength": chunk.nbytes})
        data += chunk.tobytes()
    def accessor(view, component, count, kind, bounds=None):
        out = {"bufferView": view, "componentType": component, "count": count, "type": kind}
        if bounds is not None:
            out.update(min=bounds.min(0).tolist(), max=bounds.max(0).tolist())
        return out
    gltf = {
        "asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0, 1, 2]}],
        "nodes": [{"mesh": 0}, {"mesh": 1, "skin": 0}, {"children": [3]},
                  {"translation": [1, 0, 0]}],
        "skins": [{"joints": [2, 3], "inverseBindMatrices": 6}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]},
                   {"primitives": [{"attributes": {"POSITION": 2, "JOINTS_0": 4,
                                                   "WEIGHTS_0": 5}, "indices": 3}]}],
        "accessors": [accessor(0, 5126, 81, "VEC3", ground),
                      accessor(1, 5125, ground_faces.size, "SCALAR"),
                      accessor(2, 5126, 6, "VEC3", arm), accessor(3, 5123, 12, "SCALAR"),
                      accessor(4, 5121, 6, "VEC4"), accessor(5, 5126, 6, "VEC4"),
                      accessor(6, 5126, 2, "MAT4")],
        "bufferViews": views,
        "buffers": [{"byteLength": len(data), "uri": "data:application/octet-stream;base64,"
                     + base64.b64encode(data).decode()}],
    }
    path.write_text(json.dumps(gltf))


# A skinned mesh passes through the bindings as through meshlod-cli: the same file, its faces
# counted as kept; a target below them, and a save of moved vertices, are refused.
def test_skinned_mesh_passes_through_as_meshlod_cli_keeps_it(cli, tmp_path):
    skinned_scene(tmp_path / "scene.gltf")
    run_cli(cli, "simplify", str(tmp_path / "scene.gltf"), "-o", str(tmp_path / "cli.glb"),
            "--ratio", "0.25")
    mesh = meshlod.load(tmp_path / "scene.gltf")
    result = meshlod.simplify(mesh, ratio=0.25)
    assert result.report["keptFaces"] == 4
    assert len(result.faces) <= 0.25 * 132
    meshlod.save(tmp_path / "py.glb", result)
    assert (tmp_path / "py.glb").read_bytes() == (tmp_path / "cli.glb").read_bytes()
    with pytest.raises(meshlod.MeshlodError, match="4 of its faces are skinned or morphed"):
        meshlod.simplify(mesh, faces_target=3)
    with pytest.raises(meshlod.MeshlodError, match="moved.glb: the faces of a skinned"):
        meshlod.save(tmp_path / "moved.glb", mesh._replace(vertices=mesh.vertices * 2))
    assert not (tmp_path / "moved.glb").exists()
