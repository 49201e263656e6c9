// The page: fetches the stream, shows the coarse mesh as soon as its bytes are in, follows the
// splits as they arrive, and seeks both ways on request. window.meshlod is the handle the
// browser tests and the benchmark read.
import { StreamDecoder, StreamError } from './stream_reader.js';
import { MeshState } from './mesh_state.js';
import { Viewer } from './viewer.js';
import { AddControls } from './controls.js';
import { Panel } from './ui.js';

const MorphMilliseconds = 400;

const parameters = new URLSearchParams(location.search);
if (parameters.has('bare')) document.body.classList.add('bare');

const handle = {
  state: 'loading', // loading, coarse (refining), complete, error
  error: null,
  faces: 0,
  vertices: 0,
  level: 0,
  morphing: false, // a geomorph is on screen
  splitsDecoded: 0,
  bytesReceived: 0,
  totalBytes: 0,
  coarseShownAtBytes: null, // bytes in when the coarse mesh was first drawn
  coarseOnScreenMs: null, // from the first byte to the coarse mesh drawn
  decodeMs: 0, // spent decoding splits
  frames: 0,
  seek: null,
  seekLevel: null,
  digest: null,
  benchmark: null,
};
window.meshlod = handle;

const panel = new Panel({
  seekFaces: (faces) => seekFaces(faces, true),
  toggle: (name, on) => toggle(name, on),
  home: () => seekLevel(0, true),
  end: () => {
    following = true;
    seekLevel(decoder.splitCount, true);
  },
});

const decoder = new StreamDecoder();
let state = null;
let viewer = null;
let following = true; // the level keeps up with the splits that arrive until the user seeks
let dirty = false;
let morphStart = 0;

function fail(text) {
  handle.state = 'error';
  handle.error = text;
  panel.fail(`Cannot show this model: ${text}`);
}

function publish() {
  if (state === null) return;
  handle.faces = state.faces;
  handle.vertices = state.vertices;
  handle.level = state.level;
  handle.morphing = state.morphing;
  handle.splitsDecoded = decoder.splitCount;
  panel.showLevel(state, decoder);
}

function frame() {
  if (viewer === null) return;
  if (state.morphing) {
    const t = Math.min(1, (performance.now() - morphStart) / MorphMilliseconds);
    const indexChanges = t >= 1 && state.morphPending !== null;
    state.morph(t);
    viewer.render(true);
    if (indexChanges || t >= 1) publish();
    requestAnimationFrame(frame);
    ++handle.frames;
    return;
  }
  if (dirty) {
    dirty = false;
    viewer.render(true);
    publish();
    ++handle.frames;
  }
}

function redraw() {
  dirty = true;
  requestAnimationFrame(frame);
}

function seekLevel(level, animate) {
  if (state === null) return;
  following = level >= decoder.splitCount;
  if (animate && panel.switchOn('geomorph') && state.seekWithMorph(level)) {
    morphStart = performance.now();
    requestAnimationFrame(frame);
    // A refinement is in place at once, a coarsening when the animation ends.
    publish();
    return;
  }
  state.finishMorph();
  state.seekLevel(level);
  redraw();
}

function seekFaces(faces, animate) {
  if (state === null) return;
  seekLevel(state.levelForFaces(faces), animate);
}

function toggle(name, on) {
  if (viewer === null) return;
  if (name === 'smooth') viewer.setSmooth(on);
  else if (name === 'wireframe') viewer.setWireframe(on);
  else if (name === 'checker') viewer.setChecker(on);
  redraw();
}

function resize() {
  if (viewer === null) return;
  viewer.resize(window.innerWidth, window.innerHeight);
  redraw();
}

function start(firstByteAt) {
  state = new MeshState(decoder);
  state.loadCoarse();
  viewer = new Viewer(document.getElementById('view'), state);
  AddControls(viewer, redraw);
  viewer.resize(window.innerWidth, window.innerHeight);
  panel.setRange(decoder.header.coarseFaces, decoder.header.faces);
  for (const name of ['smooth', 'wireframe', 'checker']) if (panel.switchOn(name)) toggle(name, true);
  viewer.render(true);
  // The draw is queued; reading one pixel waits for it to reach the screen's buffer.
  const gl = viewer.renderer.getContext();
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
  handle.coarseOnScreenMs = performance.now() - firstByteAt;
  handle.coarseShownAtBytes = handle.bytesReceived;
  handle.state = 'coarse';
  publish();
  window.addEventListener('resize', resize);
}

// What the tests compare: the level's positions and corners, hashed (FNV-1a over the bytes).
function digest() {
  const hash = (array, length) => {
    const bytes = new Uint8Array(array.buffer, array.byteOffset, 4 * length);
    let h = 0x811c9dc5;
    for (let i = 0; i < bytes.length; ++i) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
    return h;
  };
  return { positions: hash(state.positions, 3 * state.vertices), faces: hash(state.index, 3 * state.faces) };
}

// The page's own timings over the whole range: the benchmark reads them.
function benchmark() {
  state.finishMorph();
  const splits = decoder.splitCount;
  // Every split applied, then every one undone, one at a time.
  state.seekLevel(0);
  let t = performance.now();
  for (let s = 0; s < splits; ++s) state.apply(s);
  const refine = performance.now() - t;
  t = performance.now();
  for (let s = 0; s < splits; ++s) state.undo();
  const coarsen = performance.now() - t;
  // Seeks across the whole range, both ways, as seekLevel makes them.
  t = performance.now();
  state.seekLevel(splits);
  const seekUp = performance.now() - t;
  t = performance.now();
  state.seekLevel(0);
  const seekDown = performance.now() - t;
  // A seek as the user makes it: the level and its upload and draw.
  t = performance.now();
  seekLevel(splits, false);
  viewer.render(true);
  const gl = viewer.renderer.getContext();
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
  const seekDrawn = performance.now() - t;
  dirty = false;
  publish();
  return {
    splits,
    refineMs: refine,
    coarsenMs: coarsen,
    splitsPerSecond: splits / (refine / 1000),
    undoPerSecond: splits / (coarsen / 1000),
    seekUpMs: seekUp,
    seekDownMs: seekDown,
    seekDrawnMs: seekDrawn,
    decodeMs: handle.decodeMs,
    decodedPerSecond: splits / (handle.decodeMs / 1000),
  };
}

handle.seek = (faces) => {
  seekFaces(faces, false);
  publish();
  return handle.faces;
};
handle.seekLevel = (level) => {
  seekLevel(level, false);
  publish();
  return handle.level;
};
handle.digest = digest;
// The canvas's pixels, RGBA rows from the top, base64.
handle.pixels = () => {
  viewer.render(false);
  const gl = viewer.renderer.getContext();
  const width = gl.drawingBufferWidth;
  const height = gl.drawingBufferHeight;
  const rows = new Uint8Array(4 * width * height);
  gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, rows);
  const top = new Uint8Array(rows.length);
  for (let y = 0; y < height; ++y) top.set(rows.subarray(4 * width * (height - 1 - y), 4 * width * (height - y)), 4 * width * y);
  let text = '';
  for (let i = 0; i < top.length; i += 32768) text += String.fromCharCode(...top.subarray(i, i + 32768));
  return { width, height, rgba: btoa(text) };
};
handle.benchmark = benchmark;

async function load() {
  const url = parameters.get('stream') || 'stream.mlds';
  let response;
  try {
    response = await fetch(url, { cache: 'no-store' });
  } catch (error) {
    fail(`the stream ${url} cannot be fetched (${error.message})`);
    return;
  }
  if (!response.ok || response.body === null) {
    fail(`the stream ${url} cannot be fetched (HTTP ${response.status})`);
    return;
  }
  handle.totalBytes = Number(response.headers.get('Content-Length') || 0);
  const reader = response.body.getReader();
  let firstByteAt = null;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (firstByteAt === null) firstByteAt = performance.now();
      handle.bytesReceived += value.length;
      const before = decoder.splitCount;
      const t = performance.now();
      decoder.push(value);
      if (decoder.splitCount > before) handle.decodeMs += performance.now() - t;
      if (state === null && decoder.hasCoarse) {
        start(firstByteAt);
        decoder.push();
      }
      if (state !== null && following && !state.morphing && state.level < decoder.splitCount) {
        state.seekLevel(decoder.splitCount);
        redraw();
      }
      panel.showProgress(handle.bytesReceived, handle.totalBytes, decoder);
      handle.splitsDecoded = decoder.splitCount;
    }
  } catch (error) {
    fail(error instanceof StreamError ? `this is not a stream it can read: ${error.message}` : String(error));
    return;
  }
  if (!decoder.complete) {
    fail(decoder.header === null ? 'the stream ends before its header' : `the stream ends after ${decoder.splitCount} of ${decoder.header.splits} splits`);
    if (state !== null) publish();
    return;
  }
  handle.state = 'complete';
  panel.showProgress(handle.bytesReceived, handle.totalBytes, decoder);
  publish();
}

load();
