"""meshlod: triangle-mesh simplification by quadric-error edge collapses, with every collapse
recorded as a vertex split (a progressive mesh).

    >>> import meshlod
    >>> mesh = meshlod.load("scan.ply")
    >>> result = meshlod.simplify(mesh.vertices, mesh.faces, ratio=0.1)
    >>> result.vertices.shape, result.faces.shape, result.report["stopReason"]
    >>> result.progressive.refine(100)          # 100 vertex splits back towards the input
    >>> meshlod.save("scan_10.obj", result)     # the same bytes as meshlod-cli simplify

Arrays: vertices are (n, 3) float32, faces (m, 3) uint32 indices into the vertices,
counter-clockwise seen from the front. Every refusal raises MeshlodError with the tool's message.
The simplification releases the GIL, so threads can simplify several meshes side by side.
"""

from __future__ import annotations

import contextlib
import math
import os
import tempfile
from typing import Any, Iterator, NamedTuple, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _core
from ._errors import MeshlodError, MeshlodWarning

__all__ = [
    "Mesh",
    "MeshlodError",
    "MeshlodWarning",
    "ProgressiveMesh",
    "SimplifyResult",
    "load",
    "load_progressive",
    "save",
    "simplify",
]

METHODS = ("quality", "viewer")
# The extensions meshlod reads (every other name is read as the line format, like .m) and writes.
READ_FORMATS = (".obj", ".ply", ".stl", ".off", ".gltf", ".glb", ".m", ".pm")
WRITE_FORMATS = (".obj", ".ply", ".stl", ".off", ".m", ".pm")


@contextlib.contextmanager
def _tool_errors() -> Iterator[None]:
    """Re-raises the core's refusals (RuntimeError with the tool's text) as MeshlodError."""
    try:
        yield
    except MeshlodError:
        raise
    except RuntimeError as error:
        raise MeshlodError(str(error)) from None


class Mesh(NamedTuple):
    """A triangle mesh as arrays.

    vertices: (n, 3) float32 positions.
    faces: (m, 3) uint32 indices into vertices, counter-clockwise seen from the front.
    ids: (n,) int32, the id of each vertex in line files and vertex-split records (1..n for
        the exchange formats).
    split_records: vertex-split records the file carried (load() keeps the current level only;
        load_progressive() keeps them).
    dropped_faces: faces the reader left out (on an unknown id, or naming a vertex twice).
    """

    vertices: np.ndarray
    faces: np.ndarray
    ids: np.ndarray
    split_records: int = 0
    dropped_faces: int = 0


class ProgressiveMesh:
    """A simplified mesh with its collapses, which moves between its levels.

    Level 0 is the coarsest mesh (where simplify() stopped), level split_count the mesh that
    was simplified. refine(n) makes up to n vertex splits, coarsen(n) up to n collapses again;
    both return how many they made. vertices, faces and ids are the current level as arrays
    (vertices in input order, faces in input order). save(path) writes the current level in the
    format of the extension; ".pm" writes the progressive mesh in the line format, with the
    splits still to be made, which load_progressive() and meshlod-cli refine read back.
    """

    __slots__ = ("_mesh", "_keep")

    def __init__(self, mesh: Any, keep: Any = None) -> None:
        self._mesh = mesh
        # What the mesh needs alive (the viewer's mesh re-reads its file to coarsen).
        self._keep = keep

    def refine(self, count: int = 1) -> int:
        """Makes up to count vertex splits; returns how many were made."""
        with _tool_errors():
            return int(self._mesh.refine(_count(count)))

    def coarsen(self, count: int = 1) -> int:
        """Makes up to count collapses again; returns how many were made."""
        with _tool_errors():
            return int(self._mesh.coarsen(_count(count)))

    def seek_faces(self, faces: int) -> None:
        """Moves to the level whose face count is the smallest at or above faces (the finest
        level when none is)."""
        if not hasattr(self._mesh, "seek_faces"):
            # The viewer's records: refine until enough faces are back.
            self.coarsen(self.level)
            while self.face_count < faces and self.refine(1) == 1:
                pass
            return
        self._mesh.seek_faces(_count(faces))

    @property
    def vertices(self) -> np.ndarray:
        """(n, 3) float32 positions of the current level."""
        return self._mesh.arrays()[0]

    @property
    def faces(self) -> np.ndarray:
        """(m, 3) uint32 faces of the current level, indices into vertices."""
        return self._mesh.arrays()[1]

    @property
    def ids(self) -> np.ndarray:
        """(n,) int32 ids of the current level's vertices."""
        return self._mesh.arrays()[2]

    def mesh(self) -> Mesh:
        """The current level as a Mesh."""
        vertices, faces, ids = self._mesh.arrays()
        return Mesh(vertices, faces, ids)

    @property
    def level(self) -> int:
        """Vertex splits made since the coarsest level."""
        return int(self._mesh.level)

    @property
    def split_count(self) -> int:
        """Levels above the coarsest: the collapses that were made."""
        return int(self._mesh.split_count)

    @property
    def face_count(self) -> int:
        return int(self._mesh.face_count)

    @property
    def vertex_count(self) -> int:
        return int(self._mesh.vertex_count)

    def save(self, path: Union[str, os.PathLike]) -> None:
        """Writes the current level in the format of the extension (.obj, .ply, .stl, .off, .m),
        or the progressive mesh (.pm), atomically; raises MeshlodError on failure."""
        with _tool_errors():
            self._mesh.save(os.fspath(path))

    def __repr__(self) -> str:
        return (
            f"ProgressiveMesh(faces={self.face_count}, level={self.level}/{self.split_count})"
        )


class SimplifyResult:
    """What simplify() returns; unpacks as (vertices, faces, attributes, report, progressive).

    vertices: (n, 3) float32; faces: (m, 3) uint32 on them.
    attributes: per-vertex attributes carried through (none until the readers keep them).
    report: the keys of meshlod-cli simplify's JSON report that apply to arrays (method,
        targetFaces, reached, faces, vertices, collapses, options, stopReason, errorReached,
        seconds).
    progressive: the ProgressiveMesh, at its coarsest level (the result).
    ids: (n,) int32 ids of the vertices.
    save(path): writes the result exactly as meshlod-cli simplify writes its output.
    """

    __slots__ = ("vertices", "faces", "attributes", "report", "progressive", "ids", "_writer")

    def __init__(self, vertices: np.ndarray, faces: np.ndarray, attributes: dict, report: dict,
                 progressive: ProgressiveMesh, ids: np.ndarray, writer: Any = None) -> None:
        self.vertices = vertices
        self.faces = faces
        self.attributes = attributes
        self.report = report
        self.progressive = progressive
        self.ids = ids
        # The viewer's job, which writes its result in the input's frame as the tool does.
        self._writer = writer

    def __iter__(self) -> Iterator[Any]:
        return iter((self.vertices, self.faces, self.attributes, self.report, self.progressive))

    def mesh(self) -> Mesh:
        """The result as a Mesh."""
        return Mesh(self.vertices, self.faces, self.ids)

    def save(self, path: Union[str, os.PathLike]) -> None:
        """Writes the result as meshlod-cli simplify writes its output, in the format of the
        extension (.pm: the progressive mesh; the same bytes as its -o, or --pm), whatever
        level the progressive mesh was moved to since. Raises MeshlodError on failure."""
        if self._writer is not None:
            with _tool_errors():
                self._writer.save(os.fspath(path))
            return
        progressive = self.progressive
        level = progressive.level
        progressive.coarsen(level)
        try:
            progressive.save(path)
        finally:
            progressive.refine(level)

    def __repr__(self) -> str:
        return (f"SimplifyResult(vertices={len(self.vertices)}, faces={len(self.faces)}, "
                f"method={self.report['method']!r})")


def _count(value: int) -> int:
    count = int(value)
    if count != value or count < 0:
        raise ValueError(f"a count must be a whole number not below 0, not {value!r}")
    return count


def _vertices_array(vertices: npt.ArrayLike) -> np.ndarray:
    array = np.ascontiguousarray(vertices, dtype=np.float32)
    if array.ndim != 2 or array.shape[1] != 3:
        raise ValueError(f"vertices must have shape (n, 3), not {array.shape}")
    return array


def _faces_array(faces: npt.ArrayLike) -> np.ndarray:
    array = np.asarray(faces)
    if array.size == 0:
        array = array.reshape(-1, 3) if array.ndim != 2 else array
    if array.ndim != 2 or array.shape[1] != 3:
        raise ValueError(f"faces must have shape (m, 3), not {array.shape}")
    if array.size and not np.issubdtype(array.dtype, np.integer):
        raise TypeError(f"faces must hold integers, not {array.dtype}")
    if array.size and (array.min() < 0 or array.max() > np.iinfo(np.uint32).max):
        raise ValueError("faces must hold vertex indices from 0 to 2**32 - 1")
    return np.ascontiguousarray(array, dtype=np.uint32)


def _ids_array(ids: Optional[npt.ArrayLike], vertex_count: int) -> Optional[np.ndarray]:
    if ids is None:
        return None
    array = np.ascontiguousarray(ids, dtype=np.int32)
    if array.shape != (vertex_count,):
        raise ValueError(f"ids must have shape ({vertex_count},), not {array.shape}")
    return array


def _resolve_target(
    start_faces: int, ratio: Optional[float], faces_target: Optional[int], limits_error: bool
) -> int:
    # As meshlod-cli: exactly one of the two, unless an error limit ends the run instead.
    if ratio is not None and faces_target is not None:
        raise ValueError("give ratio or faces_target, not both")
    if faces_target is not None:
        target = _count(faces_target)
        if target > np.iinfo(np.uint32).max:
            raise ValueError(f"faces_target {faces_target} is beyond 2**32 - 1")
        return target
    if ratio is not None:
        if not 0.0 <= float(ratio) <= 1.0:
            raise ValueError(f"ratio must lie in [0, 1], not {ratio!r}")
        return math.floor(float(ratio) * float(start_faces))
    if limits_error:
        return 0
    raise ValueError("give ratio or faces_target (or max_error, to go as far as it allows)")


def _limit(name: str, value: Optional[float]) -> Optional[float]:
    if value is None:
        return None
    number = float(value)
    if not number >= 0.0:
        raise ValueError(f"{name} must be a number not below 0, not {value!r}")
    return number


def simplify(
    vertices: Union[npt.ArrayLike, Mesh],
    faces: Optional[npt.ArrayLike] = None,
    ratio: Optional[float] = None,
    faces_target: Optional[int] = None,
    max_error: Optional[float] = None,
    method: str = "quality",
    attributes: Optional[dict] = None,
    threads: Optional[int] = None,
    *,
    max_error_abs: Optional[float] = None,
    keep_borders: bool = False,
    max_normal_change: float = 90.0,
    no_flips: bool = False,
    accumulate_quadrics: bool = False,
    ids: Optional[npt.ArrayLike] = None,
) -> SimplifyResult:
    """Simplifies a triangle mesh by edge collapses, as meshlod-cli simplify does.

    vertices: (n, 3) positions (converted to float32), or a Mesh (then faces and ids come
        from it).
    faces: (m, 3) integer vertex indices.
    ratio: keep this share of the faces (rounded down), in [0, 1]; or faces_target: keep at most
        this many faces. Exactly one, unless max_error (or max_error_abs) is given, which then
        simplifies as far as the error allows.
    max_error: no collapse whose error exceeds this share of the bounding-box diagonal;
        max_error_abs: the same limit in the mesh's units.
    method: "quality" (the pipeline engine, meshlod-cli's default) or "viewer" (exactly the
        collapses of the desktop viewer; no_flips and accumulate_quadrics are its options, the
        quality method always has both on).
    keep_borders: border vertices neither move nor go. max_normal_change: largest turn of a
        face normal, in degrees.
    attributes: reserved for per-vertex attributes (normals, UVs, colours); not supported yet.
    threads: threads the pipeline engine simplifies blocks on (default: every core); the result
        is the same for every count.
    ids: (n,) vertex ids for the line format and the split records (default 1..n).

    Returns a SimplifyResult (vertices, faces, attributes, report, progressive, ids). Raises
    ValueError or TypeError for arguments of the wrong shape or range, MeshlodError when the
    tool refuses the mesh (a face naming a missing vertex or one vertex twice, a position that
    is not finite), with its message. The GIL is released while the mesh is simplified.
    """
    if isinstance(vertices, Mesh):
        if faces is not None:
            raise TypeError("give a Mesh or vertices and faces, not both")
        if ids is None:
            ids = vertices.ids
        vertices, faces = vertices.vertices, vertices.faces
    if faces is None:
        raise TypeError("simplify() needs faces")
    if method not in METHODS:
        raise ValueError(f"method must be one of {METHODS}, not {method!r}")
    if attributes is not None:
        raise NotImplementedError(
            "attributes are not carried through yet: meshlod's readers keep positions only"
        )
    if threads is not None and (int(threads) != threads or threads < 1):
        raise ValueError(f"threads must be a whole number from 1, not {threads!r}")
    vertex_array = _vertices_array(vertices)
    face_array = _faces_array(faces)
    id_array = _ids_array(ids, len(vertex_array))
    max_error = _limit("max_error", max_error)
    max_error_abs = _limit("max_error_abs", max_error_abs)
    if max_error is not None and max_error_abs is not None:
        raise ValueError("give max_error or max_error_abs, not both")
    if not float(max_normal_change) >= 0.0:
        raise ValueError(f"max_normal_change must not be below 0, not {max_normal_change!r}")
    if len(face_array) == 0:
        raise MeshlodError("Cannot simplify the mesh: it holds no faces")
    target = _resolve_target(
        len(face_array), ratio, faces_target, max_error is not None or max_error_abs is not None
    )
    options = {
        "keepBorders": bool(keep_borders),
        "noFlips": True if method == "quality" else bool(no_flips),
        "maxNormalChange": float(max_normal_change),
        "accumulateQuadrics": True if method == "quality" else bool(accumulate_quadrics),
        "maxError": max_error,
        "maxErrorAbs": max_error_abs,
    }
    writer = None
    if method == "quality":
        with _tool_errors():
            core_mesh, outcome = _core.simplify_quality(
                vertex_array, face_array, id_array, target, max_error, max_error_abs,
                bool(keep_borders), float(max_normal_change), int(threads or 0),
            )
        progressive = ProgressiveMesh(core_mesh)
        out_vertices, out_faces, out_ids = core_mesh.arrays()
        collapses = progressive.split_count
    else:
        writer, progressive, (out_vertices, out_faces, out_ids) = _simplify_viewer(
            vertex_array, face_array, id_array, target, options
        )
        outcome = writer.outcome()
        collapses = outcome["collapses"]
    report = {
        "method": method,
        "targetFaces": target,
        "reached": len(out_faces) <= target,
        "faces": {"input": len(face_array), "output": len(out_faces)},
        "vertices": {"input": len(vertex_array), "output": len(out_vertices)},
        "collapses": collapses,
        "options": options,
        "stopReason": outcome["stopReason"],
        "errorReached": dict(outcome["errorReached"]),
        "seconds": {"simplify": outcome["seconds"]},
    }
    return SimplifyResult(out_vertices, out_faces, {}, report, progressive, out_ids, writer)


def _simplify_viewer(vertices, faces, ids, target, options):
    # The viewer's method loads files itself (it centres and scales the mesh as the viewer
    # does), so the arrays go through an exact line file. Its result comes back through a
    # binary PLY (exact floats), and its progressive mesh through the viewer's own .pm, which
    # the ProgressiveMesh re-reads to go back down (its positions have the line format's six
    # decimals, as the viewer's mesh.pm has).
    folder = tempfile.TemporaryDirectory(prefix="meshlod-viewer-")
    source = os.path.join(folder.name, "input.m")
    level = os.path.join(folder.name, "result.ply")
    pm_path = os.path.join(folder.name, "result.pm")
    with _tool_errors():
        _core.save(source, vertices, faces, ids)
        job = _core.ViewerJob(
            source, target, options["maxError"], options["maxErrorAbs"], options["keepBorders"],
            options["noFlips"], options["maxNormalChange"], options["accumulateQuadrics"],
        )
        os.remove(source)
        job.save(level)
        job.save(pm_path)
        out_vertices, out_faces, out_ids, _, _ = _core.load(level)
        viewer = _core.ViewerProgressiveMesh(pm_path)
    os.remove(level)
    return job, ProgressiveMesh(viewer, keep=folder), (out_vertices, out_faces, out_ids)


def load(path: Union[str, os.PathLike]) -> Mesh:
    """Reads a mesh file: OBJ, PLY, STL, OFF, glTF/GLB by their extension, every other name in
    meshlod's line format (.m, .pm: the current level, without the vertex-split records).
    Exchange formats are welded as meshlod-cli welds them (ids 1..n). Raises MeshlodError with
    the tool's message (naming the file) when it cannot be read."""
    name = os.fspath(path)
    with _tool_errors():
        vertices, faces, ids, split_records, dropped = _core.load(name)
    return Mesh(vertices, faces, ids, int(split_records), int(dropped))


def load_progressive(path: Union[str, os.PathLike]) -> ProgressiveMesh:
    """Reads a progressive mesh written by the quality method (save(".pm"), meshlod-cli
    simplify --pm) at its coarsest level. Raises MeshlodError when it cannot."""
    with _tool_errors():
        return ProgressiveMesh(_core.load_progressive(os.fspath(path)))


def save(
    path: Union[str, os.PathLike],
    mesh: Union[Mesh, SimplifyResult, ProgressiveMesh, tuple],
) -> None:
    """Writes a mesh in the format of the extension (.obj, binary .ply, binary .stl, .off, .m;
    .pm for a SimplifyResult or ProgressiveMesh), atomically: a failed write leaves no partial
    file. mesh is a Mesh, a (vertices, faces) pair, a SimplifyResult (written as meshlod-cli
    simplify writes its output: the same bytes) or a ProgressiveMesh (its current level).
    Raises MeshlodError with the tool's message on failure."""
    name = os.fspath(path)
    if isinstance(mesh, (SimplifyResult, ProgressiveMesh)):
        mesh.save(name)
        return
    if isinstance(mesh, Mesh):
        vertices, faces, ids = mesh.vertices, mesh.faces, mesh.ids
    else:
        vertices, faces = mesh
        ids = None
    vertex_array = _vertices_array(vertices)
    face_array = _faces_array(faces)
    if len(face_array) and int(face_array.max()) >= len(vertex_array):
        raise ValueError("faces name vertices beyond the vertices given")
    with _tool_errors():
        _core.save(name, vertex_array, face_array, _ids_array(ids, len(vertex_array)))
