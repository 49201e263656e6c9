// meshoptimizer's attribute-aware simplifier from npm (simplifyWithAttributes, WebAssembly, the
// version pinned in package-lock.json) as a whole process for bench/attributes.sh: read the flat
// mesh that `attributes_bench flatten` writes, simplify, write the same vertices with the new
// triangles. Not part of the tool: a peer to measure against. Install once with `npm ci` here.
//
//   node meshopt_attributes.mjs IN.flat RATIO OUT.flat [NORMAL UV COLOUR]
//
// The flat file: u32 vertex count, u32 index count, 13 floats per vertex (position, normal, uv,
// colour rgba, material), u32 indices. Every glTF vertex is one vertex here, so a UV seam, a
// colour border and a material border are vertices of equal position, which the simplifier
// finds itself and keeps. The attribute weights default to 1, as meshoptimizer's README
// suggests for unit-range attributes; an attribute the file does not have (all zero normals,
// one uv, all-white colours) gets weight 0. The target is RATIO times the faces, rounded down,
// as `--ratio` asks of meshlod-cli, with no error limit and no flags.
// Prints nothing but errors.

import { readFileSync, writeFileSync } from 'node:fs';
import { MeshoptSimplifier } from 'meshoptimizer';

const FloatMax = 3.4028234663852886e38;
const Floats = 13;

function fail(message) {
    process.stderr.write(`ERROR: ${message}\n`);
    process.exit(1);
}

const args = process.argv.slice(2);
if (args.length !== 3 && args.length !== 6)
    fail('usage: node meshopt_attributes.mjs IN.flat RATIO OUT.flat [NORMAL UV COLOUR]');
const ratio = Number(args[1]);
const weights = args.length === 6 ? args.slice(3).map(Number) : [1, 1, 1];
if (!(ratio >= 0 && ratio <= 1) || weights.some((w) => !(w >= 0)))
    fail('RATIO must be in [0, 1] and the weights not negative');

const bytes = readFileSync(args[0]);
if (bytes.length < 8) fail(`${args[0]} is not a flat mesh`);
const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
const vertexCount = view.getUint32(0, true);
const indexCount = view.getUint32(4, true);
if (bytes.length !== 8 + 4 * Floats * vertexCount + 4 * indexCount || indexCount % 3 !== 0)
    fail(`${args[0]} is not a flat mesh`);
const vertices = new Float32Array(Floats * vertexCount);
for (let i = 0; i < vertices.length; ++i) vertices[i] = view.getFloat32(8 + 4 * i, true);
const indices = new Uint32Array(indexCount);
for (let i = 0; i < indexCount; ++i) indices[i] = view.getUint32(8 + 4 * Floats * vertexCount + 4 * i, true);

const positions = new Float32Array(3 * vertexCount);
const attributes = new Float32Array(9 * vertexCount);
let normals = false, uvs = false, colours = false;
for (let v = 0; v < vertexCount; ++v) {
    const at = Floats * v;
    positions.set(vertices.subarray(at, at + 3), 3 * v);
    attributes.set(vertices.subarray(at + 3, at + 12), 9 * v);
    normals ||= vertices[at + 3] !== 0 || vertices[at + 4] !== 0 || vertices[at + 5] !== 0;
    uvs ||= vertices[at + 6] !== vertices[6] || vertices[at + 7] !== vertices[7];
    for (let c = 8; c < 12; ++c) colours ||= vertices[at + c] !== 1;
}
const [wn, wu, wc] = [normals ? weights[0] : 0, uvs ? weights[1] : 0, colours ? weights[2] : 0];

await MeshoptSimplifier.ready;
const target = 3 * Math.floor(ratio * (indexCount / 3));
const [simplified] = indexCount === 0 ? [indices]
    : MeshoptSimplifier.simplifyWithAttributes(indices, positions, 3, attributes, 9,
        [wn, wn, wn, wu, wu, wc, wc, wc, wc], null, target, FloatMax);

const out = Buffer.alloc(8 + 4 * Floats * vertexCount + 4 * simplified.length);
out.writeUInt32LE(vertexCount, 0);
out.writeUInt32LE(simplified.length, 4);
bytes.copy(out, 8, 8, 8 + 4 * Floats * vertexCount);
for (let i = 0; i < simplified.length; ++i) out.writeUInt32LE(simplified[i], 8 + 4 * Floats * vertexCount + 4 * i);
writeFileSync(args[2], out);
