// Reads a meshlod stream (.mlds, see README "Stream format" and io/stream_format.cpp) as its
// bytes arrive. It replays every split on a topology of its own, at the finest level read, and
// keeps what a level needs to apply or undo each split without searching: the kept vertex, the
// positions, the faces that move, the corners of the faces it makes.

const HeaderBytes = 64;
const Version = 1;
const CoarseRecord = 1;
const ChunkRecord = 2;
const MaskedFaces = 32;
const RiceEscape = 20;
const MaxRiceParameter = 40;
const MaxDecimals = 9;
const MaxRiceBits = 53;
const MaxDecimal = 562949953421312; // 2^49

export class StreamError extends Error {}

const floatView = new Float32Array(1);
const bitsView = new Uint32Array(floatView.buffer);

function ordered(value) {
  floatView[0] = value;
  const bits = bitsView[0];
  return bits & 0x80000000 ? -1 - (bits & 0x7fffffff) : bits;
}

function fromOrdered(code) {
  if (code < -2147483648 || code >= 2147483648) throw new StreamError('a position is no float');
  bitsView[0] = code >= 0 ? code : (0x80000000 | (-1 - code)) >>> 0;
  return floatView[0];
}

function decimalScale(decimals) {
  let scale = 1;
  for (let d = 0; d < decimals; ++d) scale *= 10;
  return scale;
}

// The integer that predicts a coordinate, as the encoder computes it.
function base(value, decimals, scale) {
  if (decimals === 0) return ordered(value);
  const scaled = value * scale;
  if (!(Math.abs(scaled) < MaxDecimal)) return 0;
  return Math.floor(scaled + 0.5);
}

function dequantise(code, decimals, scale) {
  if (decimals === 0) return fromOrdered(code);
  if (!(Math.abs(code) < 9007199254740992)) throw new StreamError('a position is no float');
  return Math.fround(code / scale);
}

function unZigZag(value) {
  return value % 2 === 1 ? -(value + 1) / 2 : value / 2;
}

// A coordinate from its residual and prediction, or from its bits after an escape (a residual
// of 0 with decimals); restoredCode is what later predictions take from it.
let restoredCode = 0;
function restore(bits, k, prediction, decimals, scale) {
  let residual = bits.rice(k);
  if (decimals !== 0) {
    if (residual === 0) {
      bitsView[0] = bits.get(32);
      const value = floatView[0];
      restoredCode = base(value, decimals, scale);
      return value;
    }
    --residual;
  }
  restoredCode = prediction + unZigZag(residual);
  return dequantise(restoredCode, decimals, scale);
}

function bitsFor(n) {
  return n <= 1 ? 0 : 32 - Math.clz32(n - 1);
}

// Least significant bit first, as the encoder writes; the bytes are padded so that a read of 24
// bits never runs off them, and the end is checked once per split.
class BitReader {
  constructor(bytes) {
    this.bytes = new Uint8Array(bytes.length + 8);
    this.bytes.set(bytes);
    this.limit = bytes.length * 8;
    this.position = 0;
  }
  get(n) {
    if (n === 0) return 0;
    if (n > 24) {
      const low = this.get(24);
      if (n > 48) return low + this.get(24) * 16777216 + this.get(n - 48) * 281474976710656;
      return low + this.get(n - 24) * 16777216;
    }
    const b = this.bytes;
    const at = this.position >>> 3;
    const word = (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> (this.position & 7);
    this.position += n;
    return n === 24 ? word & 0xffffff : word & ((1 << n) - 1);
  }
  rice(k) {
    // The unary quotient: the ones before the first zero, from a 24-bit look ahead.
    const b = this.bytes;
    const at = this.position >>> 3;
    const word = ((b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> (this.position & 7)) & 0xffffff;
    const ones = 31 - Math.clz32(~word & (word + 1)); // trailing ones of the word
    let quotient = ones < RiceEscape ? ones : RiceEscape;
    this.position += quotient < RiceEscape ? quotient + 1 : RiceEscape;
    if (quotient < RiceEscape) return k <= 24 ? quotient * (1 << k) + this.get(k) : quotient * 2 ** k + this.get(k);
    const length = this.get(6);
    if (length > MaxRiceBits) throw new StreamError('a residual is too long');
    return this.get(length);
  }
  gamma() {
    let zeros = 0;
    while (this.get(1) === 0) {
      if (++zeros > 31 || this.position > this.limit) throw new StreamError('a count is too long');
    }
    return 2 ** zeros + this.get(zeros);
  }
  check() {
    if (this.position > this.limit) throw new StreamError('a chunk ends within a split');
  }
}

// Per vertex, the faces using it, ascending: lists in one pool, each with room to grow, moved to
// the pool's end when they outgrow it. Typed arrays keep a million small lists cheap.
class FaceLists {
  constructor(vertices) {
    this.start = new Uint32Array(vertices);
    this.count = new Uint32Array(vertices);
    this.capacity = new Uint32Array(vertices);
    this.pool = new Uint32Array(Math.max(1024, 8 * vertices));
    this.used = 0;
  }
  reserve(n) {
    if (this.used + n <= this.pool.length) return;
    const grown = new Uint32Array(Math.max(2 * this.pool.length, this.used + n));
    grown.set(this.pool.subarray(0, this.used));
    this.pool = grown;
  }
  open(v, capacity) {
    this.reserve(capacity);
    this.start[v] = this.used;
    this.count[v] = 0;
    this.capacity[v] = capacity;
    this.used += capacity;
  }
  push(v, face) {
    const n = this.count[v];
    if (n === this.capacity[v]) {
      const capacity = 2 * n;
      this.reserve(capacity);
      this.pool.copyWithin(this.used, this.start[v], this.start[v] + n);
      this.start[v] = this.used;
      this.capacity[v] = capacity;
      this.used += capacity;
    }
    this.pool[this.start[v] + n] = face;
    this.count[v] = n + 1;
  }
}

export class StreamDecoder {
  constructor() {
    this.pending = new Uint8Array(0);
    this.header = null;
    this.hasCoarse = false;
    this.splitCount = 0; // splits decoded
    this.bytesRead = 0;
  }

  get complete() {
    return this.header !== null && this.hasCoarse && this.splitCount === this.header.splits;
  }

  // Takes the next bytes of the stream (none: goes on with those held); decodes every record
  // they complete, but stops after the coarse mesh, so that it can be shown before the splits
  // are decoded. Throws a StreamError when the bytes are no stream.
  push(bytes = new Uint8Array(0)) {
    if (this.pending.length === 0) {
      this.pending = bytes;
    } else {
      const joined = new Uint8Array(this.pending.length + bytes.length);
      joined.set(this.pending);
      joined.set(bytes, this.pending.length);
      this.pending = joined;
    }
    let at = 0;
    const data = this.pending;
    for (;;) {
      if (this.header === null) {
        if (data.length - at >= 4 && String.fromCharCode(data[0], data[1], data[2], data[3]) !== 'MLDS')
          throw new StreamError('it does not start with MLDS');
        if (data.length - at < HeaderBytes) break;
        this.readHeader(data.subarray(at, at + HeaderBytes));
        at += HeaderBytes;
        continue;
      }
      if (this.complete || at >= data.length) break;
      let length = 0;
      let next = at + 1;
      let shift = 1;
      let done = false;
      while (next < data.length && next < at + 11) {
        const byte = data[next++];
        length += (byte & 0x7f) * shift;
        shift *= 128;
        if ((byte & 0x80) === 0) {
          done = true;
          break;
        }
      }
      if (!done) {
        if (next >= at + 11) throw new StreamError("a record's length is not a number");
        break;
      }
      if (length > data.length - next) break;
      const coarse = !this.hasCoarse;
      this.readRecord(data[at], data.subarray(next, next + length));
      at = next + length;
      if (coarse && this.hasCoarse) break;
    }
    this.bytesRead += at;
    this.pending = data.slice(at);
  }

  readHeader(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const version = view.getUint16(4, true);
    if (version !== Version)
      throw new StreamError(`it is of version ${version}; this page reads version ${Version}`);
    const flags = view.getUint16(6, true);
    const u32 = (at) => view.getUint32(at, true);
    const vec = (at) => [view.getFloat32(at, true), view.getFloat32(at + 4, true), view.getFloat32(at + 8, true)];
    const h = {
      version,
      hasErrors: (flags & 1) !== 0,
      coarseVertices: u32(8),
      coarseFaces: u32(12),
      splits: u32(16),
      vertices: u32(20),
      faces: u32(24),
      boxMin: vec(28),
      boxMax: vec(40),
      centroid: vec(52),
    };
    if (h.coarseVertices + h.splits !== h.vertices || h.faces < h.coarseFaces || h.faces - h.coarseFaces > 2 * h.splits)
      throw new StreamError("the header's counts do not add up");
    this.header = h;
    const S = h.splits;
    // The finest level read, for decoding.
    this.positions = new Float32Array(3 * h.vertices);
    this.faces = new Uint32Array(3 * h.faces);
    this.lists = new FaceLists(h.vertices);
    this.vertexCount = 0;
    this.faceCount = 0;
    // Per split, what applying and undoing it takes.
    this.kept = new Uint32Array(S);
    this.removedPosition = new Float32Array(3 * S);
    this.keptPosition = new Float32Array(3 * S);
    this.keptBefore = new Float32Array(3 * S);
    this.error = new Float32Array(S);
    this.newFaces = new Uint8Array(S);
    this.facesAfter = new Uint32Array(S + 1); // faces after the first s splits
    this.movedStart = new Uint32Array(S + 1);
    this.moved = new Uint32Array(Math.max(16, 4 * S));
    this.movedCount = 0;
    this.initialCorners = new Uint32Array(3 * h.faces); // each face as it was made
  }

  readRecord(type, payload) {
    if (type === CoarseRecord) {
      if (this.hasCoarse) throw new StreamError('a second coarse mesh');
      this.readCoarse(payload);
    } else if (type === ChunkRecord) {
      if (!this.hasCoarse) throw new StreamError('splits before the coarse mesh');
      this.readChunk(payload);
    }
  }

  addFace(a, b, c) {
    const f = this.faceCount++;
    const F = this.faces;
    const C = this.initialCorners;
    F[3 * f] = C[3 * f] = a;
    F[3 * f + 1] = C[3 * f + 1] = b;
    F[3 * f + 2] = C[3 * f + 2] = c;
    const lists = this.lists;
    lists.push(a, f);
    if (b !== a) lists.push(b, f);
    if (c !== a && c !== b) lists.push(c, f);
  }

  readCoarse(payload) {
    const h = this.header;
    if (payload.length !== 12 * h.coarseVertices + 12 * h.coarseFaces)
      throw new StreamError("the coarse mesh is not of the header's size");
    const view = new DataView(payload.buffer, payload.byteOffset, payload.byteLength);
    for (let i = 0; i < 3 * h.coarseVertices; ++i) this.positions[i] = view.getFloat32(4 * i, true);
    // The coarse level as it came, for a seek that jumps back to it.
    this.coarsePositions = this.positions.slice(0, 3 * h.coarseVertices);
    for (let v = 0; v < h.coarseVertices; ++v) this.lists.open(v, 8);
    this.vertexCount = h.coarseVertices;
    const corners = 12 * h.coarseVertices;
    for (let f = 0; f < h.coarseFaces; ++f) {
      const a = view.getUint32(corners + 12 * f, true);
      const b = view.getUint32(corners + 12 * f + 4, true);
      const c = view.getUint32(corners + 12 * f + 8, true);
      if (a >= h.coarseVertices || b >= h.coarseVertices || c >= h.coarseVertices)
        throw new StreamError('a coarse face names a vertex that is not there');
      this.addFace(a, b, c);
    }
    this.facesAfter[0] = this.faceCount;
    this.hasCoarse = true;
  }

  // The kept vertex's neighbours, ascending and each once, into the scratch list; returns how
  // many there are.
  neighboursOf(kept, into) {
    let count = 0;
    const faces = this.faces;
    const pool = this.lists.pool;
    const first = this.lists.start[kept];
    const end = first + this.lists.count[kept];
    for (let i = first; i < end; ++i) {
      const f = 3 * pool[i];
      for (let k = 0; k < 3; ++k) {
        const corner = faces[f + k];
        if (corner === kept) continue;
        // Insertion into the ascending list, a few elements long.
        let j = count;
        while (j > 0 && into[j - 1] > corner) --j;
        if (j > 0 && into[j - 1] === corner) continue;
        for (let m = count; m > j; --m) into[m] = into[m - 1];
        into[j] = corner;
        ++count;
      }
    }
    return count;
  }

  opposite(bits, neighbours, count, vertices) {
    const ordinal = bits.get(bitsFor(count + 1));
    if (ordinal < count) return neighbours[ordinal];
    const index = bits.get(bitsFor(vertices + 1));
    if (ordinal !== count || index > vertices)
      throw new StreamError('a split names an opposite vertex that is not there');
    return index;
  }

  pushMoved(face) {
    if (this.movedCount === this.moved.length) {
      const grown = new Uint32Array(2 * this.moved.length);
      grown.set(this.moved);
      this.moved = grown;
    }
    this.moved[this.movedCount++] = face;
  }

  readChunk(payload) {
    const h = this.header;
    let at = 0;
    let count = 0;
    for (let shift = 1; ; shift *= 128) {
      if (at >= payload.length) throw new StreamError('a chunk ends in its count');
      const byte = payload[at++];
      count += (byte & 0x7f) * shift;
      if ((byte & 0x80) === 0) break;
    }
    if (count === 0 || count > h.splits - this.splitCount)
      throw new StreamError('a chunk holds more splits than the header has left');
    const parameters = h.hasErrors ? 9 : 8;
    if (payload.length - at < parameters) throw new StreamError('a chunk ends in its parameters');
    const decimals = payload[at];
    const predictor = payload[at + 1];
    const k = payload.subarray(at + 2, at + parameters);
    if (decimals > MaxDecimals || predictor > 1 || k.some((p) => p > MaxRiceParameter))
      throw new StreamError("a chunk's parameters are out of range");
    const scale = decimalScale(decimals);
    const bits = new BitReader(payload.subarray(at + parameters));
    let neighbours = new Uint32Array(64);
    const moving = [];
    const removedCode = [0, 0, 0];
    let previousError = 0;
    const P = this.positions;
    for (let i = 0; i < count; ++i) {
      const s = this.splitCount;
      const vertices = this.vertexCount;
      const kept = bits.get(bitsFor(vertices));
      const hasRight = bits.get(1) === 1;
      const hasLeft = bits.get(1) === 1;
      bits.check();
      if (kept >= vertices) throw new StreamError('a split names a kept vertex that is not there');
      const lists = this.lists;
      const pool = lists.pool;
      const first = lists.start[kept];
      const keptCount = lists.count[kept];
      moving.length = 0;
      if (keptCount <= MaskedFaces) {
        // The mask's bits, up to 24 at a time.
        for (let i = 0; i < keptCount; i += 24) {
          const n = Math.min(24, keptCount - i);
          let mask = bits.get(n);
          for (let j = 0; mask !== 0; ++j, mask >>>= 1) if (mask & 1) moving.push(pool[first + i + j]);
        }
      } else {
        const moved = bits.gamma() - 1;
        if (moved > keptCount) throw new StreamError('a split moves more faces than there are');
        for (let m = 0; m < moved; ++m) {
          const ordinal = bits.get(bitsFor(keptCount));
          bits.check();
          if (ordinal >= keptCount || (moving.length > 0 && pool[first + ordinal] <= moving[moving.length - 1]))
            throw new StreamError("a split's moved faces are not in order");
          moving.push(pool[first + ordinal]);
        }
      }
      if (neighbours.length < 3 * keptCount) neighbours = new Uint32Array(6 * keptCount);
      const around = this.neighboursOf(kept, neighbours);
      const right = hasRight ? this.opposite(bits, neighbours, around, vertices) : 0;
      const left = hasLeft ? this.opposite(bits, neighbours, around, vertices) : 0;
      if (!hasRight && !hasLeft) throw new StreamError('a split re-creates no face');
      const newFaces = (hasRight ? 1 : 0) + (hasLeft ? 1 : 0);
      if (this.faceCount + newFaces > h.faces) throw new StreamError('the splits make more faces than the header says');
      for (let c = 0; c < 3; ++c) {
        const now = base(P[3 * kept + c], decimals, scale);
        this.removedPosition[3 * s + c] = restore(bits, k[c], now, decimals, scale);
        removedCode[c] = restoredCode;
      }
      for (let c = 0; c < 3; ++c) {
        const now = base(P[3 * kept + c], decimals, scale);
        const prediction = predictor === 0 ? now : 2 * now - removedCode[c];
        this.keptPosition[3 * s + c] = restore(bits, k[3 + c], prediction, decimals, scale);
      }
      if (h.hasErrors) {
        previousError = fromOrdered(ordered(previousError) + unZigZag(bits.rice(k[6])));
        this.error[s] = previousError;
      }
      bits.check();

      // Record, then apply to the decoding level as the C++ reader does.
      const removed = vertices;
      this.kept[s] = kept;
      this.movedStart[s] = this.movedCount;
      for (let c = 0; c < 3; ++c) {
        this.keptBefore[3 * s + c] = P[3 * kept + c];
        P[3 * removed + c] = this.removedPosition[3 * s + c];
        P[3 * kept + c] = this.keptPosition[3 * s + c];
      }
      this.vertexCount = vertices + 1;
      lists.open(removed, Math.max(8, 2 * moving.length + 2));
      const F = this.faces;
      for (const f of moving) {
        this.pushMoved(f);
        for (let c = 0; c < 3; ++c) if (F[3 * f + c] === kept) F[3 * f + c] = removed;
        lists.push(removed, f);
      }
      if (moving.length > 0) {
        let write = 0;
        let next = 0;
        const list = lists.pool;
        for (let i = first; i < first + keptCount; ++i) {
          const f = list[i];
          if (next < moving.length && moving[next] === f) {
            ++next;
            continue;
          }
          list[first + write++] = f;
        }
        lists.count[kept] = write;
      }
      if (hasRight) this.addFace(removed, kept, right);
      if (hasLeft) this.addFace(kept, removed, left);
      this.newFaces[s] = newFaces;
      this.movedStart[s + 1] = this.movedCount;
      this.facesAfter[s + 1] = this.faceCount;
      this.splitCount = s + 1;
    }
    if (this.splitCount === h.splits && this.faceCount !== h.faces)
      throw new StreamError('the splits make fewer faces than the header says');
  }
}
