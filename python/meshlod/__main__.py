"""python3 -m meshlod simplify IN -o OUT (--ratio R | --faces N | --max-error E)
[--memory-limit SIZE] [--scheduler ADDRESS] [--shared-dir DIR]

IN is a mesh file, or a folder: then every mesh file in it is simplified, one task each, into
the folder OUT under its own name. A file too large for --memory-limit (as meshlod-cli
simplify decides, with the same bytes) is cut into blocks, one task each. With --scheduler the
tasks run on that Dask cluster (an address like tcp://127.0.0.1:8786, or a scheduler file);
without it, in this process. Exit
status 0 on success, 1 with one "ERROR: " line naming the input when a mesh cannot be read,
simplified or written (then no output is written), 2 on a usage error.
"""

from __future__ import annotations

import argparse
import json
import logging
import sys
from typing import List, Optional

from . import METHODS, MeshlodError


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python3 -m meshlod", description=__doc__.split("\n\n")[1])
    commands = parser.add_subparsers(dest="command", required=True)
    simplify = commands.add_parser("simplify", help="Simplify a mesh file or a folder of them")
    simplify.add_argument("input", help="Mesh file or folder of mesh files")
    simplify.add_argument("-o", "--output", required=True, help="Output file, or folder")
    target = simplify.add_mutually_exclusive_group()
    target.add_argument("--ratio", type=float, help="Target share of the faces, in [0, 1]")
    target.add_argument("--faces", type=int, help="Target face count")
    limit = simplify.add_mutually_exclusive_group()
    limit.add_argument("--max-error", type=float,
                       help="Largest collapse error, relative to the bounding-box diagonal")
    limit.add_argument("--max-error-abs", type=float, help="Largest collapse error, in units")
    simplify.add_argument("--method", choices=METHODS, default="quality")
    simplify.add_argument("--keep-borders", action="store_true")
    simplify.add_argument("--max-normal-change", type=float, default=90.0)
    simplify.add_argument("--pm", action="store_true",
                          help="Also write each output's progressive mesh, as OUTPUT.pm")
    simplify.add_argument("--format", help="Extension of the outputs of a folder (default: "
                          "the input's; .obj for glTF)")
    simplify.add_argument("--memory-limit", default="0",
                          help="Memory a run may take, such as 4G or 512M (default: half the "
                          "machine's), as meshlod-cli's: a file too large for it is streamed in "
                          "blocks, each a task on a cluster")
    simplify.add_argument("--temp-dir",
                          help="Where a local streamed run spills (default: the system's)")
    simplify.add_argument("--scheduler", help="Dask scheduler address or scheduler file")
    simplify.add_argument("--shared-dir",
                          help="Folder every worker sees, for the staged outputs and the blocks "
                          "(default: beside the output)")
    simplify.add_argument("--workers", type=int,
                          help="Threads of the local run (default: every core)")
    simplify.add_argument("--report", help="Write the tasks' reports here, as JSON")
    return parser


def main(argv: Optional[List[str]] = None) -> int:
    arguments = _parser().parse_args(argv)
    if arguments.ratio is None and arguments.faces is None and (
        arguments.max_error is None and arguments.max_error_abs is None
    ):
        print("ERROR: simplify needs --ratio or --faces (or --max-error)", file=sys.stderr)
        return 2
    from . import _core
    from .cluster import Options, jobs_and_run

    memory_limit = 0
    if arguments.memory_limit != "0":
        memory_limit = _core.parse_byte_size(arguments.memory_limit)
        if memory_limit == 0:
            print(f"ERROR: --memory-limit: not a size: {arguments.memory_limit}", file=sys.stderr)
            return 2

    # A failed task is reported once, below, with the tool's message; Dask's own log of it
    # would repeat it with a traceback.
    import distributed  # noqa: F401  (configures its loggers, which are quietened below)

    for name in ["distributed", *logging.root.manager.loggerDict]:
        if name.startswith("distributed"):
            logging.getLogger(name).setLevel(logging.ERROR)

    options = Options(
        ratio=arguments.ratio,
        faces_target=arguments.faces,
        max_error=arguments.max_error,
        max_error_abs=arguments.max_error_abs,
        method=arguments.method,
        keep_borders=arguments.keep_borders,
        max_normal_change=arguments.max_normal_change,
        with_progressive=arguments.pm,
        memory_limit=memory_limit,
        temp_dir=arguments.temp_dir,
    )
    try:
        result = jobs_and_run(arguments.input, arguments.output, options, arguments.scheduler,
                              arguments.shared_dir, arguments.workers, arguments.format)
    except (MeshlodError, ValueError) as error:
        print(f"ERROR: {error}", file=sys.stderr)
        return 1
    except Exception as error:  # the cluster's: a lost scheduler, a task lost on 3 workers
        print(f"ERROR: the run failed: {type(error).__name__}: {error}", file=sys.stderr)
        return 1
    if arguments.report:
        with open(arguments.report, "w") as file:
            json.dump(result.reports, file, indent=2)
            file.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
