"""meshlod: triangle-mesh simplification by quadric-error edge collapses, with every collapse
recorded as a vertex split (a progressive mesh).

    >>> import meshlod
    >>> mesh = meshlod.load("scan.ply")
    >>> result = meshlod.simplify(mesh.vertices, mesh.faces, ratio=0.1)
    >>> result.vertices.shape, result.faces.shape, result.report["stopReason"]
    >>> result.progressive.refine(100)          # 100 vertex splits back towards the input
    >>> meshlod.save("scan_10.obj", result)     # the same bytes as meshlod-cli simplify
    >>> chair = meshlod.load("chair.glb")        # one row per wedge, with chair.attributes
    >>> small = meshlod.simplify(chair, ratio=0.1)   # normals, UVs, colours, materials kept
    >>> small.save("chair_10.glb"); small.progressive.save("chair.mlpm")

Arrays: vertices are (n, 3) float32, faces (m, 3) uint32 indices into the vertices,
counter-clockwise seen from the front. With attributes, a row is a wedge: a position and one
set of values (normal, texture coordinates, colour); rows at bitwise equal positions are one
vertex, so rows repeated along a UV seam or a hard edge make a seam, not a tear. Every refusal
raises MeshlodError with the tool's message.
The simplification releases the GIL, so threads can simplify several meshes side by side.
"""

from __future__ import annotations

import contextlib
import math
import os
import re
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
WRITE_FORMATS = (".obj", ".ply", ".stl", ".off", ".m", ".pm", ".gltf", ".glb")
# The formats that hold attributes (read and written), and the progressive asset.
ASSET_READ_FORMATS = (".obj", ".ply", ".stl", ".off", ".gltf", ".glb")
ASSET_WRITE_FORMATS = (".obj", ".ply", ".gltf", ".glb")
PROGRESSIVE_ASSET = ".mlpm"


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
    attributes: None for a mesh of positions; else a dict of (n, k) float32 arrays, one row per
        vertex row: "normal" (n, 3), "uv" (n, 2) for texture-coordinate set 0 and "uv1",
        "uv2"... for the next ones, "color" (n, 3) or (n, 4) linear RGB(A). The rows are
        wedges: ids names each row's vertex (rows of one id share a position). Texture
        coordinates are as the file holds them (info()["uv_origin"]: v up from the image's
        bottom for OBJ, PLY and arrays made in Python, down from its top for glTF).
    face_material: (m,) int64 material of each face (-1 for none), or None.
    face_part: (m,) int64 part of each face (an OBJ group, a glTF primitive; -1 for none).
    asset: what the file held besides (materials, images, the glTF scene), so that save()
        writes them back; info() names the materials and parts.
    """

    vertices: np.ndarray
    faces: np.ndarray
    ids: np.ndarray
    split_records: int = 0
    dropped_faces: int = 0
    attributes: Optional[dict] = None
    face_material: Optional[np.ndarray] = None
    face_part: Optional[np.ndarray] = None
    asset: Any = None

    def info(self) -> dict:
        """The names of the materials and parts, and where v = 0 lies ("uv_origin")."""
        if self.asset is None:
            return {"materials": [], "parts": [], "uv_origin": "bottom-left"}
        return dict(self.asset.info())


class ProgressiveMesh:
    """A simplified mesh with its collapses, which moves between its levels.

    Level 0 is the coarsest mesh (where simplify() stopped), level split_count the mesh that
    was simplified. refine(n) makes up to n vertex splits, coarsen(n) up to n collapses again;
    both return how many they made. vertices, faces and ids are the current level as arrays
    (vertices in input order, faces in input order). save(path) writes the current level in the
    format of the extension; ".pm" writes the progressive mesh in the line format, with the
    splits still to be made, which load_progressive() and meshlod-cli refine read back.
    """

    __slots__ = ("_mesh", "_keep", "_names")

    def __init__(self, mesh: Any, keep: Any = None, names: Optional[dict] = None) -> None:
        self._mesh = mesh
        # What the mesh needs alive (the viewer's mesh re-reads its file to coarsen).
        self._keep = keep
        # An asset's: the names its attributes go by in Python.
        self._names = names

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

    @property
    def attributes(self) -> dict:
        """The current level's attributes, one row per vertex row, under the names given to
        simplify() ({} for a mesh of positions)."""
        return self.mesh().attributes or {}

    def mesh(self) -> Mesh:
        """The current level as a Mesh (with its attributes, materials and parts)."""
        if self._names is None:
            vertices, faces, ids = self._mesh.arrays()[:3]
            return Mesh(vertices, faces, ids)
        return _asset_mesh(self._mesh.arrays(), self._mesh.tables(), self._names)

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
        or the progressive mesh (.pm), atomically; raises MeshlodError on failure. With
        attributes: the level as OBJ, PLY, glTF or GLB, or the progressive asset from the
        current level on (.mlpm, which load_progressive() and meshlod-cli refine read)."""
        with _tool_errors():
            self._mesh.save(os.fspath(path))

    def __repr__(self) -> str:
        return (
            f"ProgressiveMesh(faces={self.face_count}, level={self.level}/{self.split_count})"
        )


class SimplifyResult:
    """What simplify() returns; unpacks as (vertices, faces, attributes, report, progressive).

    vertices: (n, 3) float32; faces: (m, 3) uint32 on them.
    attributes: the attributes of the rows under the names given ({} without attributes).
    report: the keys of meshlod-cli simplify's JSON report that apply to arrays (method,
        targetFaces, reached, faces, vertices, collapses, options, stopReason, errorReached,
        seconds).
    progressive: the ProgressiveMesh, at its coarsest level (the result).
    ids: (n,) int32 ids of the vertices (with attributes: each row's vertex).
    face_material, face_part: (m,) int64 per face with attributes (-1 for none), else None.
    save(path): writes the result exactly as meshlod-cli simplify writes its output.
    """

    __slots__ = ("vertices", "faces", "attributes", "report", "progressive", "ids", "_writer",
                 "face_material", "face_part")

    def __init__(self, vertices: np.ndarray, faces: np.ndarray, attributes: dict, report: dict,
                 progressive: ProgressiveMesh, ids: np.ndarray, writer: Any = None) -> None:
        self.vertices = vertices
        self.faces = faces
        self.attributes = attributes
        self.report = report
        self.progressive = progressive
        self.ids = ids
        self.face_material = None
        self.face_part = None
        # The viewer's job, which writes its result in the input's frame as the tool does.
        self._writer = writer

    def __iter__(self) -> Iterator[Any]:
        return iter((self.vertices, self.faces, self.attributes, self.report, self.progressive))

    def mesh(self) -> Mesh:
        """The result as a Mesh (with its attributes, materials and parts)."""
        if self.face_material is not None:
            level = self.progressive.level
            self.progressive.coarsen(level)
            try:
                return self.progressive.mesh()
            finally:
                self.progressive.refine(level)
        return Mesh(self.vertices, self.faces, self.ids)

    def save(self, path: Union[str, os.PathLike]) -> None:
        """Writes the result as meshlod-cli simplify writes its output, in the format of the
        extension (.pm: the progressive mesh; with attributes OBJ, PLY, glTF/GLB or .mlpm, the
        progressive asset; the same bytes as its -o, or --pm), whatever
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


# ---- Attributes ------------------------------------------------------------------------------

_UV_NAME = re.compile(r"uv([0-9]*)")
_EMPTY_INDICES = np.zeros(0, dtype=np.int64)


def _attribute_values(attributes: dict, rows: int) -> tuple:
    """The attributes as the core lays out a wedge's floats: [normal][uv set 0, 1, ...][rgba].
    Returns (values (rows, stride) float32, layout tuple, the names by kind)."""
    if not isinstance(attributes, dict):
        raise TypeError(f"attributes must be a dict of arrays, not {type(attributes).__name__}")
    normal = None
    sets: dict = {}
    color = None
    names: dict = {"uv": []}
    for name, value in attributes.items():
        match = _UV_NAME.fullmatch(name) if isinstance(name, str) else None
        width = 3 if name == "normal" else 2 if match else (3, 4) if name == "color" else None
        if width is None:
            raise ValueError(f"attributes has {name!r}: the names are 'normal', 'uv' (or 'uv0', "
                             "'uv1', ...) and 'color'")
        array = np.asarray(value)
        if array.size and not (np.issubdtype(array.dtype, np.floating)
                               or np.issubdtype(array.dtype, np.integer)):
            raise TypeError(f"attributes[{name!r}] must hold numbers, not {array.dtype}")
        array = np.ascontiguousarray(array, dtype=np.float32)
        widths = width if isinstance(width, tuple) else (width,)
        if array.ndim != 2 or array.shape[0] != rows or array.shape[1] not in widths:
            shape = " or ".join(f"({rows}, {w})" for w in widths)
            raise ValueError(f"attributes[{name!r}] must have shape {shape} (one row per vertex "
                             f"row), not {array.shape}")
        if not np.all(np.isfinite(array)):
            row = int(np.argwhere(~np.isfinite(array))[0][0])
            raise ValueError(f"attributes[{name!r}] holds a value that is not finite (row {row})")
        if name == "normal":
            normal = array
        elif name == "color":
            color = array
        else:
            number = int(match.group(1) or 0)
            if number in sets:
                raise ValueError(f"attributes names texture-coordinate set {number} twice")
            sets[number] = array
            names["uv"].append((number, name))
    if sorted(sets) != list(range(len(sets))):
        raise ValueError("texture-coordinate sets must be numbered from 0 without gaps, not "
                         f"{sorted(sets)}")
    names["uv"] = [name for _, name in sorted(names["uv"])]
    names["color"] = color.shape[1] if color is not None else 0
    parts = []
    if normal is not None:
        parts.append(normal)
    parts.extend(sets[k] for k in range(len(sets)))
    if color is not None:
        parts.append(color if color.shape[1] == 4
                     else np.concatenate([color, np.ones((rows, 1), np.float32)], axis=1))
    values = (np.ascontiguousarray(np.concatenate(parts, axis=1)) if parts
              else np.zeros((rows, 0), np.float32))
    layout = (normal is not None, len(sets), color is not None,
              color is not None and color.shape[1] == 4)
    names["normal"] = normal is not None
    return values, layout, names


def _names_of_layout(layout: tuple) -> dict:
    normals, sets, colours, alpha = layout
    return {"normal": bool(normals), "uv": ["uv" if k == 0 else f"uv{k}" for k in range(sets)],
            "color": (4 if alpha else 3) if colours else 0}


def _attributes_dict(values: np.ndarray, layout: tuple, names: dict) -> dict:
    normals, sets, colours, _ = layout
    out = {}
    at = 0
    if normals:
        if names["normal"]:
            out["normal"] = np.ascontiguousarray(values[:, 0:3])
        at = 3
    for k in range(sets):
        if k < len(names["uv"]):
            out[names["uv"][k]] = np.ascontiguousarray(values[:, at:at + 2])
        at += 2
    if colours and names["color"]:
        out["color"] = np.ascontiguousarray(values[:, at:at + names["color"]])
    return out


def _asset_mesh(arrays: tuple, tables: Any, names: Optional[dict] = None) -> Mesh:
    rows, faces, ids, values, layout, material, part = arrays
    names = names or _names_of_layout(layout)
    return Mesh(rows, faces, ids, 0, 0, _attributes_dict(values, layout, names), material, part,
                tables)


def _positions_of(mesh: Mesh) -> Mesh:
    """The mesh of positions under a Mesh read with attributes: one vertex per id (each row's
    vertex), in id order, and the faces on them."""
    ids, first = np.unique(mesh.ids, return_index=True)
    number = np.zeros(int(ids.max()) + 1 if len(ids) else 0, dtype=np.uint32)
    number[ids] = np.arange(len(ids), dtype=np.uint32)
    faces = number[mesh.ids[mesh.faces]] if len(mesh.faces) else mesh.faces
    return Mesh(mesh.vertices[first], faces.astype(np.uint32), ids.astype(np.int32))


def _indices(name: str, value: Optional[npt.ArrayLike], faces: int) -> np.ndarray:
    if value is None:
        return _EMPTY_INDICES
    array = np.asarray(value)
    if array.size and not np.issubdtype(array.dtype, np.integer):
        raise TypeError(f"{name} must hold integers, not {array.dtype}")
    array = np.ascontiguousarray(array, dtype=np.int64)
    if array.shape != (faces,):
        raise ValueError(f"{name} must have shape ({faces},) (one per face), not {array.shape}")
    if array.size and array.min() < -1:
        raise ValueError(f"{name} must hold numbers from -1 (none) up")
    return array


def _weights(attribute_weights: Optional[dict]) -> dict:
    weights = dict(_core.default_attribute_weights())
    for name, value in (attribute_weights or {}).items():
        if name not in weights:
            raise ValueError(f"attribute_weights has {name!r}: the names are 'normal', 'uv' and "
                             "'color'")
        number = float(value)
        if not (math.isfinite(number) and number >= 0.0):
            raise ValueError(f"attribute_weights[{name!r}] must be a number not below 0, not "
                             f"{value!r}")
        weights[name] = number
    return weights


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
    attribute_weights: Optional[dict] = None,
    face_material: Optional[npt.ArrayLike] = None,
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
    attributes: a dict of per-row values that the quality method keeps through the collapses:
        "normal" (n, 3), "uv" or "uv0", "uv1", ... (n, 2), "color" (n, 3) or (n, 4) linear.
        Each row is a wedge (one corner value set); rows at bitwise equal positions are welded
        into one vertex, as the importers weld, so rows repeated along a UV seam make a seam
        that stays closed. The result has one row per wedge left (positions repeated along
        seams) and its attributes under the same names. A Mesh that load() read with
        attributes brings its own (and its materials, parts and scene).
    attribute_weights: {"normal": W, "uv": W, "color": W} (any of them), as meshlod-cli's
        --attribute-weights: a difference of 1 across a face costs as much as W times the
        bounding-box diagonal off its plane; the others keep their defaults.
    face_material: (m,) integers, each face's material (-1 for none): faces of different
        materials never share a wedge, so their border is a seam.
    threads: threads the pipeline engine simplifies blocks on (default: every core); the result
        is the same for every count.
    ids: (n,) vertex ids for the line format and the split records (default 1..n).

    Returns a SimplifyResult (vertices, faces, attributes, report, progressive, ids). Raises
    ValueError or TypeError for arguments of the wrong shape or range, MeshlodError when the
    tool refuses the mesh (a face naming a missing vertex or one vertex twice, a position that
    is not finite), with its message. The GIL is released while the mesh is simplified.
    """
    tables = None
    face_part = None
    if isinstance(vertices, Mesh):
        if faces is not None:
            raise TypeError("give a Mesh or vertices and faces, not both")
        mesh = vertices
        if mesh.attributes is not None and method == "quality":
            if attributes is None:
                attributes = mesh.attributes
            if face_material is None:
                face_material = mesh.face_material
            face_part, tables = mesh.face_part, mesh.asset
        elif mesh.attributes is not None:
            # The viewer's method takes positions: the rows of each vertex made one again.
            mesh = _positions_of(mesh)
        if ids is None and attributes is None:
            ids = mesh.ids
        vertices, faces = mesh.vertices, mesh.faces
    if faces is None:
        raise TypeError("simplify() needs faces")
    if method not in METHODS:
        raise ValueError(f"method must be one of {METHODS}, not {method!r}")
    with_attributes = attributes is not None or face_material is not None
    if with_attributes and method != "quality":
        raise ValueError("attributes are kept by the quality method only")
    if with_attributes and ids is not None:
        raise ValueError("give ids or attributes, not both (with attributes, ids are the rows' "
                         "vertices)")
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
    if with_attributes:
        return _simplify_asset(vertex_array, face_array, attributes or {}, face_material,
                               face_part, tables, target, max_error, max_error_abs,
                               bool(keep_borders), float(max_normal_change),
                               _weights(attribute_weights), int(threads or 0))
    if attribute_weights is not None:
        raise ValueError("attribute_weights needs attributes")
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


def _simplify_asset(rows, faces, attributes, face_material, face_part, tables, target,
                    max_error, max_error_abs, keep_borders, max_normal_change, weights, threads):
    if int(faces.max()) >= len(rows):
        raise MeshlodError("Cannot simplify the mesh: a face names a row beyond the rows given")
    values, layout, names = _attribute_values(attributes, len(rows))
    material = _indices("face_material", face_material, len(faces))
    part = _indices("face_part", face_part, len(faces))
    with _tool_errors():
        core_mesh, outcome = _core.simplify_asset(
            rows, faces, values, layout, material, part, tables, target, max_error,
            max_error_abs, keep_borders, max_normal_change,
            (weights["normal"], weights["uv"], weights["color"]), threads,
        )
    progressive = ProgressiveMesh(core_mesh, names=names)
    level = progressive.mesh()
    report = {
        "method": "quality",
        "targetFaces": target,
        "reached": len(level.faces) <= target,
        "faces": {"input": len(faces), "output": len(level.faces)},
        "vertices": {"input": None, "output": progressive.vertex_count},
        "collapses": outcome["collapses"],
        "options": {"keepBorders": keep_borders, "noFlips": True,
                    "maxNormalChange": max_normal_change, "accumulateQuadrics": True,
                    "maxError": max_error, "maxErrorAbs": max_error_abs},
        "attributes": {"ignored": False, "weights": dict(outcome["weights"])},
        "wedges": dict(outcome["wedges"]),
        # Faces of skinned or morphed meshes, passed through as they were.
        "keptFaces": outcome["keptFaces"],
        "stopReason": outcome["stopReason"],
        "errorReached": dict(outcome["errorReached"]),
        "seconds": {"simplify": outcome["seconds"]},
    }
    report["vertices"]["input"] = outcome["startVertices"]
    result = SimplifyResult(level.vertices, level.faces, level.attributes, report, progressive,
                            level.ids)
    result.face_material = level.face_material
    result.face_part = level.face_part
    return result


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


def load(path: Union[str, os.PathLike], attributes: Optional[bool] = None) -> Mesh:
    """Reads a mesh file: OBJ, PLY, STL, OFF, glTF/GLB by their extension, every other name in
    meshlod's line format (.m, .pm: the current level, without the vertex-split records).
    Exchange formats are welded as meshlod-cli welds them (ids 1..n). Raises MeshlodError with
    the tool's message (naming the file) when it cannot be read.

    A file that holds attributes (any glTF/GLB, a PLY with more than x y z, an OBJ with
    texture coordinates, normals or materials) is read as meshlod-cli simplify reads it, with
    them: one row per wedge (ids: the vertex of each row), mesh.attributes, face_material,
    face_part and the materials, images and scene in mesh.asset. attributes=False reads the
    positions alone; attributes=True reads an OBJ, PLY, STL or OFF as an asset even when it
    holds none."""
    name = os.fspath(path)
    if attributes is not False:
        if attributes and not name.lower().endswith(ASSET_READ_FORMATS):
            raise ValueError(f"attributes are read from {', '.join(ASSET_READ_FORMATS)} only")
        with _tool_errors():
            asset = _core.load_asset(name, bool(attributes))
        if asset is not None:
            return _asset_mesh(*asset)
    with _tool_errors():
        vertices, faces, ids, split_records, dropped = _core.load(name)
    return Mesh(vertices, faces, ids, int(split_records), int(dropped))


def load_progressive(path: Union[str, os.PathLike]) -> ProgressiveMesh:
    """Reads a progressive mesh written by the quality method (save(".pm"), meshlod-cli
    simplify --pm; or a progressive asset, ".mlpm", with its attributes) at its coarsest level.
    Raises MeshlodError when it cannot."""
    name = os.fspath(path)
    if name.lower().endswith(PROGRESSIVE_ASSET):
        with _tool_errors():
            mesh = _core.load_progressive_asset(name)
        return ProgressiveMesh(mesh, names=_names_of_layout(mesh.arrays()[4]))
    with _tool_errors():
        return ProgressiveMesh(_core.load_progressive(os.fspath(path)))


def save(
    path: Union[str, os.PathLike],
    mesh: Union[Mesh, SimplifyResult, ProgressiveMesh, tuple],
) -> None:
    """Writes a mesh in the format of the extension (.obj, binary .ply, binary .stl, .off, .m,
    .gltf with its .bin, .glb; .pm for a SimplifyResult or ProgressiveMesh), atomically: a
    failed write leaves no partial file. mesh is a Mesh, a (vertices, faces) pair, a
    SimplifyResult (written as meshlod-cli simplify writes its output: the same bytes) or a
    ProgressiveMesh (its current level). A Mesh with attributes (and any mesh to glTF) is
    written with them, its rows welded as simplify() welds them, to OBJ, PLY, glTF or GLB
    (with the materials, images and scene it was read with). Raises MeshlodError with the
    tool's message on failure."""
    name = os.fspath(path)
    if isinstance(mesh, (SimplifyResult, ProgressiveMesh)):
        mesh.save(name)
        return
    attributes = face_material = face_part = tables = None
    if isinstance(mesh, Mesh):
        vertices, faces, ids = mesh.vertices, mesh.faces, mesh.ids
        attributes, face_material, face_part = mesh.attributes, mesh.face_material, mesh.face_part
        tables = mesh.asset
    else:
        vertices, faces = mesh
        ids = None
    vertex_array = _vertices_array(vertices)
    face_array = _faces_array(faces)
    if len(face_array) and int(face_array.max()) >= len(vertex_array):
        raise ValueError("faces name vertices beyond the vertices given")
    if attributes is not None or name.lower().endswith((".gltf", ".glb")):
        if not name.lower().endswith(ASSET_WRITE_FORMATS):
            raise MeshlodError(f"Cannot write {name}: a mesh with attributes is written as "
                               f"{', '.join(ASSET_WRITE_FORMATS)}")
        values, layout, _ = _attribute_values(attributes or {}, len(vertex_array))
        with _tool_errors():
            _core.save_asset(name, vertex_array, face_array, values, layout,
                             _indices("face_material", face_material, len(face_array)),
                             _indices("face_part", face_part, len(face_array)), tables)
        return
    with _tool_errors():
        _core.save(name, vertex_array, face_array, _ids_array(ids, len(vertex_array)))
