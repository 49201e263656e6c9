"""The bindings against meshlod-cli: the same input and options give the same bytes."""

import subprocess

import numpy as np
import pytest

import meshlod
from conftest import grid as conftest_grid


def run_cli(cli, *arguments):
    done = subprocess.run([cli, "-q", *arguments], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


CASES = [
    # input, method, cli options, simplify() arguments, output extension
    ("grid", "quality", ["--ratio", "0.2"], {"ratio": 0.2}, ".obj"),
    ("grid", "quality", ["--faces", "300", "--keep-borders"], {"faces_target": 300, "keep_borders": True}, ".ply"),
    ("grid", "quality", ["--max-error", "0.01"], {"max_error": 0.01}, ".off"),
    ("grid", "quality", ["--ratio", "0.5", "--max-normal-change", "30"], {"ratio": 0.5, "max_normal_change": 30.0}, ".stl"),
    ("bunny", "quality", ["--ratio", "0.1"], {"ratio": 0.1}, ".m"),
    ("bunny", "quality", ["--faces", "500", "--max-error-abs", "0.5"], {"faces_target": 500, "max_error_abs": 0.5}, ".obj"),
    ("grid", "viewer", ["--ratio", "0.2"], {"ratio": 0.2}, ".obj"),
    ("bunny", "viewer", ["--faces", "700", "--keep-borders"], {"faces_target": 700, "keep_borders": True}, ".ply"),
    ("bunny", "viewer", ["--ratio", "0.3"], {"ratio": 0.3}, ".m"),
]


@pytest.mark.parametrize("source, method, options, arguments, extension", CASES)
def test_same_bytes_as_the_command_line(cli, tmp_path, grid_obj, bunny_path, source, method,
                                        options, arguments, extension):
    path = grid_obj if source == "grid" else bunny_path
    run_cli(cli, "simplify", path, "-o", str(tmp_path / ("cli" + extension)),
            "--pm", str(tmp_path / "cli.pm"), "--method", method, *options)
    result = meshlod.simplify(meshlod.load(path), method=method, **arguments)
    meshlod.save(tmp_path / ("py" + extension), result)
    meshlod.save(tmp_path / "py.pm", result)
    for name in (extension, ".pm"):
        assert (tmp_path / ("py" + name)).read_bytes() == (tmp_path / ("cli" + name)).read_bytes(), name
    # The arrays are what the file holds.
    back = meshlod.load(tmp_path / ("cli" + extension))
    assert len(back.faces) == len(result.faces) == result.report["faces"]["output"]


def test_progressive_mesh_refines_as_the_command_line_refines(cli, tmp_path, grid_obj):
    result = meshlod.simplify(meshlod.load(grid_obj), ratio=0.1)
    meshlod.save(tmp_path / "grid.pm", result)
    run_cli(cli, "refine", str(tmp_path / "grid.pm"), "--ratio", "0.5", "-o", str(tmp_path / "cli.obj"))
    pm = meshlod.load_progressive(tmp_path / "grid.pm")
    pm.seek_faces(0)
    total = pm.split_count
    pm.refine(total)
    target = int(0.5 * pm.face_count)
    pm.coarsen(total)
    while pm.face_count < target and pm.refine(1) == 1:
        pass
    pm.save(tmp_path / "py.obj")
    assert (tmp_path / "py.obj").read_bytes() == (tmp_path / "cli.obj").read_bytes()


@pytest.mark.parametrize("extension", [".obj", ".ply", ".stl", ".off", ".m"])
def test_save_writes_what_convert_writes(cli, tmp_path, grid_obj, extension):
    run_cli(cli, "convert", grid_obj, str(tmp_path / ("cli" + extension)))
    meshlod.save(tmp_path / ("py" + extension), meshlod.load(grid_obj))
    cli_bytes = (tmp_path / ("cli" + extension)).read_bytes()
    if extension == ".m":
        # convert writes the viewer's six decimals; the bindings write exact floats.
        cli_mesh = meshlod.load(tmp_path / "cli.m")
        py_mesh = meshlod.load(tmp_path / "py.m")
        np.testing.assert_allclose(py_mesh.vertices, cli_mesh.vertices, atol=1e-6)
        np.testing.assert_array_equal(py_mesh.faces, cli_mesh.faces)
        return
    assert (tmp_path / ("py" + extension)).read_bytes() == cli_bytes


def test_a_mesh_in_blocks_gives_the_command_lines_bytes_on_any_number_of_threads(cli, tmp_path):
    # 2 * 199^2 = 79,202 faces: enough for the engine to work in blocks.
    path = tmp_path / "large.ply"
    meshlod.save(path, conftest_grid(200, seed=5))
    run_cli(cli, "simplify", str(path), "-o", str(tmp_path / "cli.ply"), "--ratio", "0.05",
            "--pm", str(tmp_path / "cli.pm"), "--threads", "3")
    for threads in (1, 4):
        result = meshlod.simplify(meshlod.load(str(path)), ratio=0.05, threads=threads)
        meshlod.save(tmp_path / "py.ply", result)
        meshlod.save(tmp_path / "py.pm", result)
        assert (tmp_path / "py.ply").read_bytes() == (tmp_path / "cli.ply").read_bytes(), threads
        assert (tmp_path / "py.pm").read_bytes() == (tmp_path / "cli.pm").read_bytes(), threads
