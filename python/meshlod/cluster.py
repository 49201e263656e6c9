"""Simplifying files on a Dask cluster: one task per mesh, or one per block of a giant mesh.

The run is the local run with a scheduler address added. Every task reads its input from a path
every worker sees and writes its output into a staging folder under the shared folder; only the
report (a small dict) goes back through the scheduler. When every task has succeeded, the driver
moves the staged files into place; when one fails, none is moved and the staging folder goes, so
a failed run leaves no partial output. A task is a pure function of its input file and options
that writes its file atomically, so one that a lost worker took down is run again by the cluster
and writes the same bytes.

A file that meshlod-cli would stream under the memory limit (too large for it, and no progressive
mesh asked for) is run as meshlod-cli streams it: the driver cuts it into block files in a spill
folder under the shared folder, with the positions beside them; each block is a task that writes
its result file there; the driver reads the results back in block order, simplifies what is left
in rounds on its own threads and writes the output. Block tasks are pure functions of their
files, so the bytes are those of the local run whichever worker ran which block, and how often.
"""

from __future__ import annotations

import os
import re
import shutil
import tempfile
import time
import uuid
from dataclasses import dataclass, field
from typing import Any, Iterable, List, Optional, Sequence

from . import (ASSET_READ_FORMATS, ASSET_WRITE_FORMATS, MeshlodError, READ_FORMATS,
               WRITE_FORMATS, _core, _resolve_target, _tool_errors, load, simplify)

# Every address a local cluster opens is on the loopback; Debian's Dask binds its HTTP endpoint
# to every interface unless told otherwise.
LOOPBACK_HTTP = "127.0.0.1:0"


@dataclass
class Job:
    """One mesh to simplify: where it is read, and where its output ends up."""

    source: str
    output: str


@dataclass
class Options:
    """The options of meshlod.simplify() that a run passes to every task."""

    ratio: Optional[float] = None
    faces_target: Optional[int] = None
    max_error: Optional[float] = None
    max_error_abs: Optional[float] = None
    method: str = "quality"
    keep_borders: bool = False
    max_normal_change: float = 90.0
    with_progressive: bool = False  # also stage "<output>.pm"
    memory_limit: int = 0  # bytes a run may take, as meshlod-cli's --memory-limit (0: half the
    # machine's); a file too large for it is streamed in blocks
    temp_dir: Optional[str] = None  # where a local streamed run spills (default: the system's)

    def simplify_arguments(self) -> dict:
        return {
            "ratio": self.ratio,
            "faces_target": self.faces_target,
            "max_error": self.max_error,
            "max_error_abs": self.max_error_abs,
            "method": self.method,
            "keep_borders": self.keep_borders,
            "max_normal_change": self.max_normal_change,
        }


def _naming(source: str, error: Exception) -> MeshlodError:
    text = str(error)
    return MeshlodError(text if source in text else f"{source}: {text}")


def streams(source: str, options: Options) -> bool:
    """Whether meshlod-cli simplify with these options streams the file in blocks rather than
    reading it whole: the quality method, no progressive mesh, and more faces than the memory
    limit holds in a format read piece by piece."""
    return (options.method == "quality" and not options.with_progressive
            and _core.streams_under_limit(source, options.memory_limit))


def keeps_attributes(source: str, output: str, options: Options) -> Optional[bool]:
    """How meshlod-cli simplify reads source for output: False for the positions alone (the
    viewer's method, a progressive mesh in the line format, an output that holds no attributes),
    True as an asset whatever it holds (a glTF output), None when the file holds attributes."""
    if (options.method != "quality" or options.with_progressive
            or not source.lower().endswith(ASSET_READ_FORMATS)
            or not output.lower().endswith(ASSET_WRITE_FORMATS)):
        return False
    return True if output.lower().endswith((".gltf", ".glb")) else None


def simplify_file(source: str, staged: str, options: Options) -> dict:
    """The task: reads source, simplifies it, writes staged (and staged + ".pm") atomically,
    with the attributes as meshlod-cli simplify keeps them (and the files an asset needs beside
    it, such as an OBJ's MTL or a glTF's buffer). Returns the report; raises MeshlodError
    naming the source when the tool refuses it. A file meshlod-cli would stream is streamed
    here, in this process."""
    try:
        os.makedirs(os.path.dirname(staged), exist_ok=True)
        if streams(source, options):
            return _streamed(source, staged, options, options.temp_dir or "", None)
        mesh = load(source, attributes=keeps_attributes(source, staged, options))
        result = simplify(mesh, **options.simplify_arguments())
        result.save(staged)
        if options.with_progressive:
            result.save(staged + ".pm")
    except MeshlodError as error:
        raise _naming(source, error) from None
    report = dict(result.report)
    report["input"] = source
    return report


def simplify_block(source: str, folder: str, block: int, target: int,
                   max_error: Optional[float], keep_borders: bool,
                   max_normal_change: float) -> int:
    """The task of one block of a streamed run: simplifies block `block` of the spill folder
    into its result file there. Raises MeshlodError naming source when the tool refuses it."""
    try:
        with _tool_errors():
            _core.simplify_stream_block(folder, block, target, max_error, keep_borders,
                                        max_normal_change)
    except MeshlodError as error:
        raise _naming(source, error) from None
    return block


def _streamed(source: str, output: str, options: Options, spill_parent: str,
              client: Any, threads: int = 0) -> dict:
    """A streamed run of source into output (written atomically): cut here, the blocks on the
    client's cluster (or here, without one), the rounds here. The spill folder goes either way.
    Returns the report."""
    start = time.monotonic()
    with _tool_errors():
        run = _core.StreamedRun(source, options.memory_limit, spill_parent, threads)
    seconds = {"read": time.monotonic() - start}
    try:
        target = _resolve_target(run.faces, options.ratio, options.faces_target,
                                 options.max_error is not None or options.max_error_abs is not None)
        max_error = options.max_error_abs
        if max_error is None and options.max_error is not None:
            max_error = options.max_error * run.diagonal  # as meshlod-cli: relative to the box
        arguments = (target, max_error, options.keep_borders, options.max_normal_change)
        with _tool_errors():
            start = time.monotonic()
            if client is None:
                run.run(*arguments)
            else:
                run.share()
                _blocks_on(client, source, run.folder, run.blocks, arguments)
                seconds["blocks"] = time.monotonic() - start
                start = time.monotonic()
                run.finish(*arguments)
            seconds["simplify" if client is None else "rounds"] = time.monotonic() - start
            start = time.monotonic()
            os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
            run.save(output)
            seconds["write"] = time.monotonic() - start
        outcome = run.outcome()
        report = {
            "input": source,
            "output": output,
            "method": "quality",
            "targetFaces": target,
            "reached": outcome["faces"] <= target,
            "faces": {"input": run.faces, "output": outcome["faces"]},
            "vertices": {"input": run.vertices, "output": outcome["vertices"]},
            "collapses": outcome["collapses"],
            "options": {"keepBorders": options.keep_borders, "noFlips": True,
                        "maxNormalChange": options.max_normal_change,
                        "accumulateQuadrics": True, "maxError": options.max_error,
                        "maxErrorAbs": options.max_error_abs},
            "stopReason": outcome["stopReason"],
            "errorReached": outcome["errorReached"],
            "blocks": run.blocks,
            "seconds": seconds,
        }
        return report
    finally:
        run.close()


def _blocks_on(client: Any, source: str, folder: str, blocks: int, arguments: tuple) -> None:
    """Runs every block of the shared spill folder as a task and waits for all of them; the
    first failure cancels the rest and is raised."""
    from distributed import as_completed

    token = uuid.uuid4().hex[:8]
    futures = [
        client.submit(simplify_block, source, folder, block, *arguments,
                      key=f"meshlod-block-{token}-{block}", pure=False)
        for block in range(blocks)
    ]
    try:
        for future in as_completed(futures):
            future.result()
    except BaseException:
        client.cancel(futures)
        raise


def jobs_for(source: str, output: str, extension: Optional[str] = None) -> List[Job]:
    """The jobs of a run: one for a file, one per mesh file of a folder (by extension, sorted by
    name), each output in the output folder under the input's name, with extension when given
    (an asset keeps its format and the files beside it). Raises MeshlodError when there is nothing
    to do or an output name has no writable format."""
    source = os.path.abspath(source)
    output = os.path.abspath(output)
    if not os.path.exists(source):
        raise MeshlodError(f"Cannot read {source}: No such file or directory")
    if not os.path.isdir(source):
        if not output.lower().endswith(WRITE_FORMATS):
            raise MeshlodError(
                f"Cannot write {output}: not a format for output ({', '.join(WRITE_FORMATS)})"
            )
        return [Job(source, output)]
    if os.path.exists(output) and not os.path.isdir(output):
        raise MeshlodError(f"Cannot write {output}: the input is a folder, so it must be one")
    jobs = []
    for name in sorted(os.listdir(source)):
        path = os.path.join(source, name)
        stem, ext = os.path.splitext(name)
        if not os.path.isfile(path) or ext.lower() not in READ_FORMATS:
            continue
        out_ext = extension or (ext if ext.lower() in WRITE_FORMATS else ".obj")
        if not out_ext.startswith("."):
            out_ext = "." + out_ext
        if out_ext.lower() not in WRITE_FORMATS:
            raise MeshlodError(f"Cannot write {stem + out_ext}: not a format for output")
        jobs.append(Job(path, os.path.join(output, stem + out_ext)))
    if not jobs:
        raise MeshlodError(f"Cannot read {source}: the folder holds no mesh file")
    return jobs


@dataclass
class RunResult:
    reports: List[dict] = field(default_factory=list)


def _connect(scheduler: str):
    from distributed import Client

    if os.path.isfile(scheduler):
        return Client(scheduler_file=scheduler)
    return Client(scheduler)


def _local_client(workers: Optional[int]):
    from distributed import Client, LocalCluster

    # In-process: the same tasks and the same client calls as on a cluster, run by threads
    # (the simplification releases the GIL).
    cluster = LocalCluster(
        processes=False,
        n_workers=1,
        threads_per_worker=workers or os.cpu_count() or 1,
        dashboard_address=LOOPBACK_HTTP,
        worker_dashboard_address=LOOPBACK_HTTP,
    )
    return Client(cluster), cluster


def _size(path: str) -> int:
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def _place(staged: str, final: str) -> None:
    os.makedirs(os.path.dirname(final), exist_ok=True)
    try:
        os.replace(staged, final)
    except OSError:
        # The shared folder is on another file system: copy beside the output, then rename.
        handle, temporary = tempfile.mkstemp(
            prefix=os.path.basename(final) + ".tmp", dir=os.path.dirname(final)
        )
        os.close(handle)
        try:
            shutil.copyfile(staged, temporary)
            os.replace(temporary, final)
        except BaseException:
            os.unlink(temporary)
            raise


# A temporary that a write killed with its worker left behind (io/atomic_file.h).
_TEMPORARY = re.compile(r".*\.tmp[A-Za-z0-9]{6}")


def _place_beside(staged: str, final: str) -> None:
    """Moves the staged output and the files written beside it into the output's folder."""
    folder = os.path.dirname(staged)
    _place(staged, final)
    for name in sorted(os.listdir(folder)):
        if not _TEMPORARY.fullmatch(name):
            _place(os.path.join(folder, name), os.path.join(os.path.dirname(final), name))


def run(
    jobs: Sequence[Job],
    options: Options,
    scheduler: Optional[str] = None,
    shared_dir: Optional[str] = None,
    workers: Optional[int] = None,
) -> RunResult:
    """Runs the jobs, one task each, on the cluster at scheduler (an address such as
    tcp://127.0.0.1:8786, or a scheduler file's path) or, without one, in this process on
    `workers` threads. Outputs are staged in a fresh folder under shared_dir (default: beside
    the first output), which every worker must see, as it must see the inputs. Raises
    MeshlodError naming the first input that failed; then no output was written."""
    from distributed import as_completed

    if not jobs:
        return RunResult()
    shared = os.path.abspath(shared_dir or os.path.dirname(jobs[0].output))
    os.makedirs(shared, exist_ok=True)
    staging = tempfile.mkdtemp(prefix=".meshlod-run-", dir=shared)
    cluster = None
    try:
        if scheduler is None:
            client, cluster = _local_client(workers)
        else:
            client = _connect(scheduler)
        token = uuid.uuid4().hex[:8]
        # Each output in a folder of its own under its own name, so that the files written
        # beside it (an MTL, a glTF buffer, images) are named and referred to as in place.
        staged = [os.path.join(staging, f"{index:06d}", os.path.basename(job.output))
                  for index, job in enumerate(jobs)]
        try:
            # The largest inputs first, so that the run does not end waiting on one big mesh.
            futures = [
                client.submit(simplify_file, job.source, path, options,
                              key=f"meshlod-simplify-{token}-{index}", pure=False,
                              priority=_size(job.source))
                for index, (job, path) in enumerate(zip(jobs, staged))
            ]
            order = {future.key: index for index, future in enumerate(futures)}
            reports: List[Optional[dict]] = [None] * len(jobs)
            try:
                for future in as_completed(futures):
                    reports[order[future.key]] = future.result()
            except BaseException:
                client.cancel(futures)
                raise
        finally:
            client.close()
        for job, path, report in zip(jobs, staged, reports):
            _place_beside(path, job.output)
            report["output"] = job.output
            if options.with_progressive:
                report["progressiveMesh"] = job.output + ".pm"
        return RunResult([r for r in reports if r is not None])
    finally:
        if cluster is not None:
            cluster.close()
        shutil.rmtree(staging, ignore_errors=True)


def jobs_and_run(
    source: str,
    output: str,
    options: Options,
    scheduler: Optional[str] = None,
    shared_dir: Optional[str] = None,
    workers: Optional[int] = None,
    extension: Optional[str] = None,
) -> RunResult:
    """jobs_for() then run(): the command `python3 -m meshlod simplify` as a function. The
    staging folder goes under shared_dir, by default beside the output (file or folder)."""
    shared = shared_dir or os.path.dirname(os.path.abspath(output))
    jobs = jobs_for(source, output, extension)
    if not os.path.isdir(source) and streams(jobs[0].source, options):
        return run_streamed(jobs[0], options, scheduler, shared, workers)
    return run(jobs, options, scheduler, shared, workers)


def run_streamed(job: Job, options: Options, scheduler: Optional[str] = None,
                 shared_dir: Optional[str] = None, workers: Optional[int] = None) -> RunResult:
    """One file as meshlod-cli simplify streams it, its blocks as tasks on the cluster at
    scheduler, or without one all in this process (exactly meshlod-cli's run). The spill
    folder goes under shared_dir (default: beside the output), which every worker must see;
    the rounds run here on `workers` threads (default: every core). Raises MeshlodError naming
    the input when the tool refuses it or a block; then no output was written."""
    shared = os.path.abspath(shared_dir or os.path.dirname(job.output))
    os.makedirs(shared, exist_ok=True)
    threads = workers or 0
    try:
        if scheduler is None:
            return RunResult([_streamed(job.source, job.output, options, options.temp_dir or "",
                                        None, threads)])
        client = _connect(scheduler)
        try:
            return RunResult([_streamed(job.source, job.output, options, shared, client,
                                        threads)])
        finally:
            client.close()
    except MeshlodError as error:
        raise _naming(job.source, error) from None


__all__: Iterable[str] = ["Job", "Options", "RunResult", "jobs_and_run", "jobs_for", "run",
                          "run_streamed", "simplify_block", "simplify_file", "streams"]
