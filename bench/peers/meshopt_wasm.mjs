// meshoptimizer's simplifier from npm (its WebAssembly build, the version pinned in
// package-lock.json) as a whole process, timed like a meshlod-cli run for bench/engine_peers.sh:
// read a binary little-endian PLY, simplify, write a binary PLY of the vertices the result uses.
// Not part of the tool: a peer to measure against. Install once with `npm ci` in this folder.
//
//   node meshopt_wasm.mjs IN.ply RATIO OUT.ply [TARGET_ERROR]
//   node meshopt_wasm.mjs --version      prints the package's version
//
// The target is RATIO times the input's faces, rounded down, as `--ratio` asks of meshlod-cli;
// TARGET_ERROR (relative to the mesh's extent) defaults to the largest float, which never stops
// the simplifier before the face target, and no flags are given, as in the native peer.
// Prints nothing but errors.

import { readFileSync, writeFileSync } from 'node:fs';
import { MeshoptSimplifier } from 'meshoptimizer';

const FloatMax = 3.4028234663852886e38;

const Sizes = {
    char: 1, int8: 1, uchar: 1, uint8: 1, short: 2, int16: 2, ushort: 2, uint16: 2,
    int: 4, int32: 4, uint: 4, uint32: 4, float: 4, float32: 4, double: 8, float64: 8,
};

function fail(message) {
    process.stderr.write(`ERROR: ${message}\n`);
    process.exit(1);
}

function readValue(view, at, type) {
    switch (type) {
        case 'char': case 'int8': return view.getInt8(at);
        case 'uchar': case 'uint8': return view.getUint8(at);
        case 'short': case 'int16': return view.getInt16(at, true);
        case 'ushort': case 'uint16': return view.getUint16(at, true);
        case 'int': case 'int32': return view.getInt32(at, true);
        case 'uint': case 'uint32': return view.getUint32(at, true);
        case 'float': case 'float32': return view.getFloat32(at, true);
        default: return view.getFloat64(at, true);
    }
}

// Positions as floats and triangles as indices; polygons become fans around their first corner.
function readPly(path) {
    const bytes = readFileSync(path);
    const end = bytes.indexOf('end_header\n');
    if (bytes.subarray(0, 4).toString() !== 'ply\n' || end < 0) fail(`${path} is not a PLY file`);
    const header = bytes.subarray(0, end).toString().split('\n');
    if (!header.includes('format binary_little_endian 1.0'))
        fail(`${path} is not binary little-endian PLY`);
    const elements = [];
    for (const line of header) {
        const words = line.trim().split(/\s+/);
        if (words[0] === 'element') elements.push({ name: words[1], count: Number(words[2]), properties: [] });
        else if (words[0] === 'property') {
            const property = words[1] === 'list'
                ? { list: true, countType: words[2], type: words[3], name: words[4] }
                : { list: false, type: words[1], name: words[2] };
            if (!(property.type in Sizes) || (property.list && !(property.countType in Sizes)))
                fail(`${path}: property ${property.name} has an unknown type`);
            elements.at(-1).properties.push(property);
        }
    }
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let at = end + 'end_header\n'.length;
    let positions = new Float32Array(0);
    // Three corners per face, grown when a polygon brings more.
    let indices = new Uint32Array(0);
    let used = 0;
    let vertexCount = 0;
    for (const element of elements) {
        if (element.name === 'vertex') {
            vertexCount = element.count;
            positions = new Float32Array(3 * element.count);
        }
        if (element.name === 'face') indices = new Uint32Array(3 * element.count);
        for (let item = 0; item < element.count; ++item) {
            for (const property of element.properties) {
                if (at >= bytes.length) fail(`${path} is cut short`);
                if (!property.list) {
                    if (element.name === 'vertex' && ['x', 'y', 'z'].includes(property.name))
                        positions[3 * item + property.name.charCodeAt(0) - 120] = readValue(view, at, property.type);
                    at += Sizes[property.type];
                    continue;
                }
                const count = readValue(view, at, property.countType);
                at += Sizes[property.countType];
                const size = Sizes[property.type];
                if (at + count * size > bytes.length) fail(`${path} is cut short`);
                if (element.name === 'face' && property.name.startsWith('vertex_ind')) {
                    const first = readValue(view, at, property.type);
                    for (let k = 2; k < count; ++k) {
                        if (used + 3 > indices.length) {
                            const grown = new Uint32Array(2 * indices.length + 3);
                            grown.set(indices);
                            indices = grown;
                        }
                        indices[used++] = first;
                        indices[used++] = readValue(view, at + (k - 1) * size, property.type);
                        indices[used++] = readValue(view, at + k * size, property.type);
                    }
                }
                at += count * size;
            }
        }
    }
    const triangles = indices.subarray(0, used);
    for (const index of triangles) if (index >= vertexCount) fail(`${path}: a face names no vertex`);
    return { positions, triangles };
}

function writePly(path, positions, triangles) {
    const [remap, used] = MeshoptSimplifier.compactMesh(triangles);
    const vertices = new Float32Array(3 * used);
    for (let v = 0; v < remap.length; ++v)
        if (remap[v] !== 0xffffffff) vertices.set(positions.subarray(3 * v, 3 * v + 3), 3 * remap[v]);
    const faces = triangles.length / 3;
    const header = Buffer.from('ply\nformat binary_little_endian 1.0\n' +
        `element vertex ${used}\nproperty float x\nproperty float y\nproperty float z\n` +
        `element face ${faces}\nproperty list uchar int vertex_indices\nend_header\n`);
    const body = Buffer.alloc(12 * used + 13 * faces);
    for (let i = 0; i < vertices.length; ++i) body.writeFloatLE(vertices[i], 4 * i);
    for (let f = 0; f < faces; ++f) {
        const at = 12 * used + 13 * f;
        body.writeUInt8(3, at);
        for (let k = 0; k < 3; ++k) body.writeInt32LE(triangles[3 * f + k], at + 1 + 4 * k);
    }
    writeFileSync(path, Buffer.concat([header, body]));
}

const args = process.argv.slice(2);
if (args[0] === '--version') {
    // The package exports no package.json; it lies beside this script after `npm ci`.
    const manifest = new URL('node_modules/meshoptimizer/package.json', import.meta.url);
    console.log(JSON.parse(readFileSync(manifest)).version);
    process.exit(0);
}
if (args.length !== 3 && args.length !== 4)
    fail('usage: node meshopt_wasm.mjs IN.ply RATIO OUT.ply [TARGET_ERROR]');
const ratio = Number(args[1]);
const targetError = args.length === 4 ? Number(args[3]) : FloatMax;
if (!(ratio >= 0 && ratio <= 1) || !(targetError >= 0))
    fail('RATIO must be in [0, 1] and TARGET_ERROR not negative');

await MeshoptSimplifier.ready;
const { positions, triangles } = readPly(args[0]);
const targetFaces = Math.floor(ratio * (triangles.length / 3));
const [simplified] = triangles.length === 0 ? [triangles]
    : MeshoptSimplifier.simplify(triangles, positions, 3, 3 * targetFaces, targetError);
writePly(args[2], positions, simplified);
