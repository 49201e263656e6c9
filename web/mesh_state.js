// The level on screen: positions and corners in the buffers that three.js draws, moved from
// level to level by applying and undoing the decoded splits. Each split is O(its moved faces):
// nothing is searched, everything was worked out by the stream reader.

export class MeshState {
  // decoder: a StreamDecoder whose header has been read.
  constructor(decoder) {
    const h = decoder.header;
    this.decoder = decoder;
    this.positions = new Float32Array(3 * h.vertices);
    this.index = new Uint32Array(3 * h.faces);
    this.level = 0; // splits applied
    this.faces = 0;
    this.vertices = 0;
    this.loaded = false; // the coarse mesh is in
    // Geomorph: where each vertex starts and ends while an animation runs.
    this.morphFrom = null;
    this.morphTo = null;
    this.morphPending = null; // splits to undo once a coarsening animation ends
  }

  // Takes the coarse mesh once the decoder has it.
  loadCoarse() {
    const d = this.decoder;
    const h = d.header;
    this.positions.set(d.coarsePositions);
    this.index.set(d.initialCorners.subarray(0, 3 * h.coarseFaces));
    this.faces = h.coarseFaces;
    this.vertices = h.coarseVertices;
    this.loaded = true;
  }

  apply(s) {
    const d = this.decoder;
    const P = this.positions;
    const I = this.index;
    const kept = d.kept[s];
    const removed = this.vertices;
    for (let c = 0; c < 3; ++c) {
      P[3 * removed + c] = d.removedPosition[3 * s + c];
      P[3 * kept + c] = d.keptPosition[3 * s + c];
    }
    const end = d.movedStart[s + 1];
    for (let m = d.movedStart[s]; m < end; ++m) {
      const f = 3 * d.moved[m];
      if (I[f] === kept) I[f] = removed;
      if (I[f + 1] === kept) I[f + 1] = removed;
      if (I[f + 2] === kept) I[f + 2] = removed;
    }
    const first = 3 * this.faces;
    const count = 3 * d.newFaces[s];
    for (let i = 0; i < count; ++i) I[first + i] = d.initialCorners[first + i];
    this.faces += d.newFaces[s];
    this.vertices = removed + 1;
    this.level = s + 1;
  }

  undo() {
    const d = this.decoder;
    const s = this.level - 1;
    const P = this.positions;
    const I = this.index;
    const kept = d.kept[s];
    const removed = this.vertices - 1;
    const end = d.movedStart[s + 1];
    for (let m = d.movedStart[s]; m < end; ++m) {
      const f = 3 * d.moved[m];
      if (I[f] === removed) I[f] = kept;
      if (I[f + 1] === removed) I[f + 1] = kept;
      if (I[f + 2] === removed) I[f + 2] = kept;
    }
    for (let c = 0; c < 3; ++c) P[3 * kept + c] = d.keptBefore[3 * s + c];
    this.faces -= d.newFaces[s];
    this.vertices = removed;
    this.level = s;
  }

  // Applies or undoes splits until `level` splits are applied (within those decoded). A seek
  // that passes closer to the coarsest or the finest decoded level than to where it starts
  // jumps there first, by copying that level whole, and goes on split by split from it.
  seekLevel(level) {
    const d = this.decoder;
    const target = Math.max(0, Math.min(level, d.splitCount));
    const steps = Math.abs(target - this.level);
    if (target < steps) this.jump(0);
    else if (d.splitCount - target < steps) this.jump(d.splitCount);
    while (this.level < target) this.apply(this.level);
    while (this.level > target) this.undo();
  }

  // Copies the coarsest level, or the finest decoded, which the decoder holds.
  jump(level) {
    const d = this.decoder;
    if (level === 0) {
      this.loadCoarse();
      this.level = 0;
      return;
    }
    this.vertices = d.vertexCount;
    this.faces = d.faceCount;
    this.positions.set(d.positions.subarray(0, 3 * this.vertices));
    this.index.set(d.faces.subarray(0, 3 * this.faces));
    this.level = level;
  }

  // The finest decoded level with at most the given faces (the coarsest when none has so few).
  levelForFaces(faces) {
    const after = this.decoder.facesAfter;
    let low = 0;
    let high = this.decoder.splitCount;
    if (after[0] > faces) return 0;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (after[mid] <= faces) low = mid;
      else high = mid - 1;
    }
    return low;
  }

  // The geomorph of a seek to the level: after it, morphFrom and morphTo hold each vertex's
  // position where the animation starts and ends, over the finer of the two levels' topology.
  // Refining applies the splits now, each new vertex starting where its ancestor was;
  // coarsening keeps the finer level on screen while every vertex slides to where its
  // ancestor will be, and the splits are undone when the animation ends (finishMorph).
  seekWithMorph(level) {
    const d = this.decoder;
    const target = Math.max(0, Math.min(level, d.splitCount));
    this.finishMorph();
    if (target === this.level) return false;
    const n = 3 * Math.max(this.vertices, d.header.coarseVertices + target);
    if (target > this.level) {
      const from = this.level;
      const start = new Float32Array(this.positions.subarray(0, n));
      this.seekLevel(target);
      for (let s = from; s < target; ++s) {
        const removed = d.header.coarseVertices + s;
        const kept = d.kept[s];
        start[3 * removed] = start[3 * kept];
        start[3 * removed + 1] = start[3 * kept + 1];
        start[3 * removed + 2] = start[3 * kept + 2];
      }
      this.morphFrom = start;
      this.morphTo = new Float32Array(this.positions.subarray(0, n));
      this.morphPending = null;
      return true;
    }
    // Coarsening: the positions of the coarser level, then each removed vertex to its ancestor.
    const end = new Float32Array(this.positions.subarray(0, n));
    for (let s = this.level - 1; s >= target; --s) {
      const kept = d.kept[s];
      for (let c = 0; c < 3; ++c) end[3 * kept + c] = d.keptBefore[3 * s + c];
    }
    for (let s = target; s < this.level; ++s) {
      const removed = d.header.coarseVertices + s;
      const kept = d.kept[s];
      for (let c = 0; c < 3; ++c) end[3 * removed + c] = end[3 * kept + c];
    }
    this.morphFrom = new Float32Array(this.positions.subarray(0, n));
    this.morphTo = end;
    this.morphPending = target;
    return true;
  }

  // Positions at the share t (0..1) of the way; t = 1 ends the animation.
  morph(t) {
    if (this.morphFrom === null) return;
    if (t >= 1) {
      this.finishMorph();
      return;
    }
    const a = this.morphFrom;
    const b = this.morphTo;
    const P = this.positions;
    for (let i = 0; i < a.length; ++i) P[i] = a[i] + (b[i] - a[i]) * t;
  }

  finishMorph() {
    if (this.morphFrom === null) return;
    this.positions.set(this.morphTo);
    const pending = this.morphPending;
    this.morphFrom = this.morphTo = this.morphPending = null;
    if (pending !== null) this.seekLevel(pending);
  }

  get morphing() {
    return this.morphFrom !== null;
  }

  // The level's error when the stream has errors (each split holds the error of the level it
  // refines; the full detail has none), else null.
  get error() {
    const d = this.decoder;
    if (!d.header.hasErrors) return null;
    return this.level < d.header.splits ? d.error[this.level] : 0;
  }
}
