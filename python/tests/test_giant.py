"""python3 -m meshlod simplify on a mesh too large for the memory limit: cut into blocks, each a
task on a Dask cluster on 127.0.0.1, with the bytes of meshlod-cli's streamed run."""

import os
import signal
import struct
import subprocess
import sys
import time

import pytest

import meshlod
from conftest import grid
from meshlod import MeshlodError, _core, cluster

pytest.importorskip("distributed")
from test_cluster import Cluster, run_meshlod  # noqa: E402

# 16 MiB cuts a mesh of some 200 K faces into blocks of 4,096 faces (the smallest block), and
# such a mesh does not fit in it, so meshlod-cli streams it.
LIMIT = "16M"
OPTIONS = ["--ratio", "0.05", "--keep-borders", "--max-error", "0.02"]


@pytest.fixture(scope="module")
def giant(tmp_path_factory):
    path = tmp_path_factory.mktemp("giant") / "giant.ply"
    meshlod.save(path, grid(320, seed=11))
    return str(path)


def cli_bytes(cli, folder, source):
    subprocess.run([cli, "-q", "simplify", source, "-o", str(folder / "cli.ply"), *OPTIONS,
                    "--memory-limit", LIMIT, "--report", str(folder / "cli.json")], check=True)
    return (folder / "cli.ply").read_bytes()


def spill_files(shared, prefix):
    return [name for _, _, names in os.walk(shared) for name in names if name.startswith(prefix)]


def test_giant_mesh_on_a_cluster_that_loses_a_worker_writes_the_cli_bytes(cli, tmp_path, giant):
    expected = cli_bytes(cli, tmp_path, giant)
    assert cluster.streams(giant, cluster.Options(memory_limit=_core.parse_byte_size(LIMIT)))
    # Without a scheduler: the same streamed run, in this process.
    run_meshlod("simplify", giant, "-o", str(tmp_path / "local.ply"), *OPTIONS,
                "--memory-limit", LIMIT)
    assert (tmp_path / "local.ply").read_bytes() == expected

    workers = Cluster(tmp_path, workers=3)
    try:
        shared = tmp_path / "shared"
        os.makedirs(shared)
        run = subprocess.Popen(
            [sys.executable, "-m", "meshlod", "simplify", giant, "-o", str(tmp_path / "dask.ply"),
             *OPTIONS, "--memory-limit", LIMIT, "--scheduler", workers.scheduler_file,
             "--shared-dir", str(shared), "--report", str(tmp_path / "dask.json")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # The first worker is stopped before it can finish a block and killed once the others
        # have written some: it dies holding tasks, whatever the machine's speed.
        victim = workers.workers[0]
        os.kill(victim.pid, signal.SIGSTOP)
        deadline = time.monotonic() + 60
        while len(spill_files(shared, "result-")) < 3:
            assert run.poll() is None, run.communicate()
            assert time.monotonic() < deadline, "no block was simplified"
            time.sleep(0.01)
        assert spill_files(shared, "block-"), "the blocks are read from the shared folder"
        os.kill(victim.pid, signal.SIGKILL)
        out, err = run.communicate(timeout=120)
        assert run.returncode == 0, err
        assert victim.wait(timeout=10) == -signal.SIGKILL
        assert (tmp_path / "dask.ply").read_bytes() == expected
        assert os.listdir(shared) == []
    finally:
        workers.stop()
    assert workers.all_ended()
    removed = [line for line in open(tmp_path / "scheduler.log") if "Remove worker" in line]
    assert "processing: 0" not in removed[0], removed[0]
    import json

    report = json.load(open(tmp_path / "dask.json"))[0]
    cli_report = json.load(open(tmp_path / "cli.json"))
    for key in ["targetFaces", "reached", "faces", "vertices", "collapses", "stopReason",
                "errorReached", "options"]:
        assert report[key] == cli_report[key], key
    assert report["blocks"] > 30


def test_a_giant_mesh_in_a_folder_is_streamed_by_its_task(cli, tmp_path, giant):
    expected = cli_bytes(cli, tmp_path, giant)
    os.makedirs(tmp_path / "in")
    os.symlink(giant, tmp_path / "in" / "giant.ply")
    meshlod.save(tmp_path / "in" / "small.ply", grid(30, seed=2))
    run_meshlod("simplify", str(tmp_path / "in"), "-o", str(tmp_path / "out"), *OPTIONS,
                "--memory-limit", LIMIT, "--temp-dir", str(tmp_path / "spill"))
    assert (tmp_path / "out" / "giant.ply").read_bytes() == expected
    small = meshlod.simplify(meshlod.load(tmp_path / "in" / "small.ply"), ratio=0.05,
                             keep_borders=True, max_error=0.02)
    meshlod.save(tmp_path / "small.ply", small)
    assert (tmp_path / "out" / "small.ply").read_bytes() == (tmp_path / "small.ply").read_bytes()
    assert os.listdir(tmp_path / "spill") == []


@pytest.fixture(scope="module")
def two_workers(tmp_path_factory):
    folder = tmp_path_factory.mktemp("cluster")
    workers = Cluster(folder, workers=2)
    yield workers
    workers.stop()
    assert workers.all_ended()


def test_a_giant_mesh_cut_short_fails_naming_it_and_writes_nothing(tmp_path, giant, two_workers):
    bad = tmp_path / "cut.ply"
    data = open(giant, "rb").read()
    bad.write_bytes(data[: len(data) - 1000])
    shared = tmp_path / "shared"
    os.makedirs(shared)
    done = run_meshlod("simplify", str(bad), "-o", str(tmp_path / "out.ply"), *OPTIONS,
                       "--memory-limit", LIMIT, "--scheduler", two_workers.scheduler_file,
                       "--shared-dir", str(shared), check=False)
    assert done.returncode == 1
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith(f"ERROR: Cannot read {bad}: "), done.stderr
    assert not os.path.exists(tmp_path / "out.ply")
    assert os.listdir(shared) == []


@pytest.mark.parametrize("tail, message", [
    (b"x" * 5, "not a block of faces"),
    (struct.pack("<4I", 1 << 30, 0, 1, 7), "face 8 of the mesh names a vertex it has not"),
])
def test_a_block_task_on_a_bad_block_fails_the_run_naming_the_input(tmp_path, giant, two_workers,
                                                                    tail, message):
    from distributed import Client

    run = _core.StreamedRun(giant, _core.parse_byte_size(LIMIT), str(tmp_path), 1)
    try:
        run.share()
        with open(os.path.join(run.folder, "block-3"), "ab") as file:
            file.write(tail)
        with Client(scheduler_file=two_workers.scheduler_file, timeout=30) as client:
            with pytest.raises(MeshlodError) as failure:
                cluster._blocks_on(client, giant, run.folder, run.blocks, (500, None, False, 90.0))
        text = str(failure.value)
        assert text.startswith(f"{giant}: Cannot read {run.folder}/block-3: {message}"), text
        with pytest.raises(MeshlodError, match="result-[0-9]+: No such file"):
            with meshlod._tool_errors():
                run.finish(500, None, False, 90.0)
    finally:
        run.close()
    assert os.listdir(tmp_path) == []
