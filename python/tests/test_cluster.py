"""python3 -m meshlod simplify on folders: locally, and on a Dask cluster on 127.0.0.1 that
loses a worker mid-run."""

import os
import re
import signal
import subprocess
import sys
import time

import pytest

import meshlod
from conftest import grid

pytest.importorskip("distributed")


def make_folder(folder, count, sizes=(70, 110)):
    """count jittered grids of different sizes, in three formats, plus a file that is no mesh."""
    os.makedirs(folder, exist_ok=True)
    extensions = [".obj", ".ply", ".m"]
    for k in range(count):
        n = sizes[0] + (k * 7) % (sizes[1] - sizes[0])
        meshlod.save(os.path.join(folder, f"mesh{k:02d}{extensions[k % 3]}"), grid(n, seed=k))
    with open(os.path.join(folder, "notes.txt"), "w") as file:
        file.write("not a mesh\n")


def run_meshlod(*arguments, check=True):
    done = subprocess.run([sys.executable, "-m", "meshlod", *arguments], capture_output=True,
                          text=True, timeout=120)
    if check:
        assert done.returncode == 0, done.stderr
    return done


def folder_bytes(folder):
    return {name: open(os.path.join(folder, name), "rb").read()
            for name in sorted(os.listdir(folder))}


def test_folder_run_writes_each_mesh_as_the_bindings_do(tmp_path):
    make_folder(tmp_path / "in", 4, sizes=(20, 40))
    run_meshlod("simplify", str(tmp_path / "in"), "-o", str(tmp_path / "out"), "--ratio", "0.2",
                "--pm", "--report", str(tmp_path / "report.json"))
    written = folder_bytes(tmp_path / "out")
    assert sorted(written) == sorted(
        [f"mesh{k:02d}{e}" for k, e in zip(range(4), [".obj", ".ply", ".m", ".obj"])]
        + [f"mesh{k:02d}{e}.pm" for k, e in zip(range(4), [".obj", ".ply", ".m", ".obj"])]
    )
    for name in sorted(os.listdir(tmp_path / "in")):
        if name.endswith(".txt"):
            continue
        result = meshlod.simplify(meshlod.load(tmp_path / "in" / name), ratio=0.2)
        meshlod.save(tmp_path / name, result)
        meshlod.save(tmp_path / (name + ".pm"), result)
        assert (tmp_path / name).read_bytes() == written[name]
        assert (tmp_path / (name + ".pm")).read_bytes() == written[name + ".pm"]
    # No staging folder is left beside the output.
    assert sorted(os.listdir(tmp_path)) == sorted(
        ["in", "out", "report.json"] + [n for n in os.listdir(tmp_path) if n.startswith("mesh")]
    )


def test_file_run_writes_what_meshlod_cli_writes(cli, tmp_path, grid_obj):
    run_meshlod("simplify", grid_obj, "-o", str(tmp_path / "py.ply"), "--faces", "200",
                "--keep-borders", "--pm")
    subprocess.run([cli, "-q", "simplify", grid_obj, "-o", str(tmp_path / "cli.ply"), "--faces",
                    "200", "--keep-borders", "--pm", str(tmp_path / "cli.ply.pm")], check=True)
    for name in (".ply", ".ply.pm"):
        assert (tmp_path / ("py" + name)).read_bytes() == (tmp_path / ("cli" + name)).read_bytes()


@pytest.mark.parametrize("bad", ["mesh01.ply", "mesh03.obj"])
def test_bad_input_fails_the_run_with_its_name_and_writes_nothing(tmp_path, bad):
    make_folder(tmp_path / "in", 4, sizes=(20, 30))
    (tmp_path / "in" / bad).write_text("v 0 0 0\nf 1 2 3\n" if bad.endswith(".obj") else "ply\n")
    os.makedirs(tmp_path / "shared")
    done = run_meshlod("simplify", str(tmp_path / "in"), "-o", str(tmp_path / "out"),
                       "--ratio", "0.5", "--shared-dir", str(tmp_path / "shared"), check=False)
    assert done.returncode == 1
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("ERROR: Cannot read ")
    assert str(tmp_path / "in" / bad) in lines[0]
    assert not os.path.exists(tmp_path / "out")
    assert os.listdir(tmp_path / "shared") == []


def test_usage_errors(tmp_path):
    make_folder(tmp_path / "in", 1, sizes=(10, 11))
    for arguments, text in [
        ([str(tmp_path / "in"), "-o", str(tmp_path / "o")], "needs --ratio"),
        ([str(tmp_path / "none.obj"), "-o", str(tmp_path / "o.obj"), "--ratio", "0.5"], "none.obj"),
        ([str(tmp_path / "in" / "mesh00.obj"), "-o", str(tmp_path / "o.xyz"), "--ratio", "0.5"],
         "o.xyz"),
    ]:
        done = run_meshlod("simplify", *arguments, check=False)
        assert done.returncode in (1, 2) and text in done.stderr, done.stderr


class Cluster:
    """A scheduler and workers on 127.0.0.1, each in a session of its own, so that ending a
    session ends every process it started."""

    def __init__(self, folder, workers):
        self.folder = folder
        self.scheduler_file = str(folder / "scheduler.json")
        self.processes = []
        loopback = ["--host", "127.0.0.1", "--dashboard-address", "127.0.0.1:0"]
        self.scheduler = self.start(["distributed.cli.dask_scheduler", "--port", "0",
                                     "--scheduler-file", self.scheduler_file, *loopback],
                                    "scheduler")
        deadline = time.monotonic() + 30
        while not os.path.exists(self.scheduler_file):
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.05)
        self.workers = [
            self.start(["distributed.cli.dask_worker", "--scheduler-file", self.scheduler_file,
                        "--nthreads", "1", "--no-nanny", "--local-directory",
                        str(folder / f"worker{k}"), *loopback], f"worker{k}")
            for k in range(workers)
        ]
        from distributed import Client

        with Client(scheduler_file=self.scheduler_file, timeout=30) as client:
            client.wait_for_workers(workers, timeout=30)

    def start(self, module_arguments, name):
        log = open(self.folder / f"{name}.log", "w")
        process = subprocess.Popen([sys.executable, "-m", *module_arguments], stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        self.processes.append(process)
        return process

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(timeout=10)

    def all_ended(self):
        for process in self.processes:
            if process.poll() is None:
                return False
            try:
                os.killpg(process.pid, 0)
                return False  # something of its session is still alive
            except ProcessLookupError:
                pass
        return True


def test_cluster_run_survives_a_killed_worker_with_the_local_bytes(tmp_path):
    make_folder(tmp_path / "in", 24)
    run_meshlod("simplify", str(tmp_path / "in"), "-o", str(tmp_path / "local"), "--ratio", "0.1",
                "--pm")
    cluster = Cluster(tmp_path, workers=3)
    try:
        shared = tmp_path / "shared"
        os.makedirs(shared)
        run = subprocess.Popen(
            [sys.executable, "-m", "meshlod", "simplify", str(tmp_path / "in"), "-o",
             str(tmp_path / "cluster"), "--ratio", "0.1", "--pm",
             "--scheduler", cluster.scheduler_file, "--shared-dir", str(shared)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Kill a worker once the first outputs are staged: the run is under way and every
        # worker holds tasks.
        deadline = time.monotonic() + 60
        staged = []
        while len(staged) < 3:
            assert run.poll() is None, run.communicate()
            assert time.monotonic() < deadline, "nothing was staged"
            staged = [name for folder, _, names in os.walk(shared) for name in names
                      if name.endswith(".pm")]
            time.sleep(0.01)
        os.kill(cluster.workers[0].pid, signal.SIGKILL)
        out, err = run.communicate(timeout=120)
        assert run.returncode == 0, err
        assert cluster.workers[0].wait(timeout=10) == -signal.SIGKILL
        assert folder_bytes(tmp_path / "cluster") == folder_bytes(tmp_path / "local")
        assert os.listdir(shared) == []
    finally:
        cluster.stop()
    assert cluster.all_ended()
    # The worker died holding tasks, which the others ran again.
    removed = [line for line in open(tmp_path / "scheduler.log") if "Remove worker" in line]
    assert re.search(r"processing: [1-9]", removed[0]), removed[0]

