// The page of `meshlod-cli serve` in headless chromium, as a user loads it: the coarse level
// shows before the last byte of a throttled stream is in, every level it seeks to is the C++
// reader's level bit for bit (positions and corners hashed), a stream it cannot read is said so
// on the page, and the full detail looks like the desktop viewer's picture of the same mesh.
//
//   node page_test.mjs --cli MESHLOD_CLI --digest STREAM_DIGEST --data DATA_DIR
//                      [--viewer-frame VIEWER_FRAME --meshlod MESHLOD]
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect } from 'node:net';
import { LaunchBrowser, MissingPrerequisite, Serve, WaitFor } from './browser.mjs';

const SkipStatus = 77;
// The picture test: at most this share of the pixels may differ by more than PixelTolerance in
// some channel (the page lights each pixel, the viewer each face at its last corner, and the
// two rasterisers round edges their own ways), and the mean difference stays below MeanTolerance.
const PixelTolerance = 48;
const DifferingShare = 0.02;
const MeanTolerance = 3;

const options = {};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

const missing = await MissingPrerequisite();
if (missing !== null) {
  console.log(`SKIP: ${missing}`);
  process.exit(SkipStatus);
}

const scratch = mkdtempSync(join(tmpdir(), 'meshlod-web-'));
const file = (name) => join(scratch, name);
let browser;

function Cli(...args) {
  execFileSync(options.cli, ['-q', ...args], { cwd: scratch, stdio: ['ignore', 'ignore', 'inherit'] });
}

// The C++ reader's levels: { level: { faces, vertices, positions, corners } }.
function Digests(stream, levels) {
  const out = execFileSync(options.digest, [stream, ...levels.map(String)], { encoding: 'utf8' });
  const result = {};
  for (const line of out.trim().split('\n')) {
    const [level, faces, vertices, positions, corners] = line.split(' ').map(Number);
    result[level] = { faces, vertices, positions, corners };
  }
  return result;
}

async function OpenPage(server, query = '') {
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 450 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.errors = errors;
  await page.goto(server.url + query);
  return page;
}

function Handle(page) {
  return page.evaluate(() => ({ ...window.meshlod }));
}

before(async () => {
  // The bundled bunny shrunk to 120 faces, its progressive mesh, stream and full detail.
  Cli('simplify', join(options.data, 'bunny.m'), '-o', 'coarse.m', '--faces', '120', '--pm', 'bunny.pm', '--stream', 'bunny.mlds');
  Cli('refine', 'bunny.pm', '--ratio', '1', '-o', 'full.m');
  // The same progressive mesh converted from its file, which keeps no errors of the levels.
  Cli('convert', 'bunny.pm', 'converted.mlds');
  browser = await LaunchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  rmSync(scratch, { recursive: true, force: true });
});

test('the coarse level shows before the last byte, then the splits refine it to the full mesh', async () => {
  const bytes = readFileSync(file('bunny.mlds')).length;
  // About three seconds for the whole stream.
  const server = await Serve(options.cli, file('bunny.mlds'), ['--throttle', String(Math.ceil(bytes / 3))]);
  try {
    const page = await OpenPage(server);
    await WaitFor(page, () => window.meshlod.state !== 'loading');
    const early = await Handle(page);
    assert.equal(early.state, 'coarse');
    assert.ok(early.coarseShownAtBytes < early.totalBytes, `coarse shown at ${early.coarseShownAtBytes} of ${early.totalBytes} bytes`);
    assert.ok(early.faces >= 120 && early.faces < 3674, `${early.faces} faces on screen while loading`);
    // Refining while it streams: more faces before the end.
    await WaitFor(page, (faces) => window.meshlod.faces > faces && window.meshlod.bytesReceived < window.meshlod.totalBytes, 30000, early.faces);
    await WaitFor(page, () => window.meshlod.state === 'complete');
    const done = await Handle(page);
    const full = Digests(file('bunny.mlds'), [done.splitsDecoded])[done.splitsDecoded];
    const digest = await page.evaluate(() => window.meshlod.digest());
    assert.deepEqual([done.faces, done.vertices, digest.positions, digest.faces], [full.faces, full.vertices, full.positions, full.corners]);
    assert.match(await page.$eval('#progress', (e) => e.textContent), /^loaded: 100 %/);
    // The pipeline engine's stream carries the error of every level; the finest has none.
    assert.match(await page.$eval('#level-error', (e) => e.textContent), /^level error: 0/);
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    server.stop();
  }
});

test('seeks to levels and face counts both ways, each the C++ reader level bit for bit', async () => {
  const server = await Serve(options.cli, file('bunny.mlds'));
  try {
    const page = await OpenPage(server);
    await WaitFor(page, () => window.meshlod.state === 'complete');
    const splits = (await Handle(page)).splitsDecoded;
    const all = [...Array(splits + 1).keys()];
    const levels = Digests(file('bunny.mlds'), all);
    // Coarser, finer, to the ends and back, by levels.
    for (const level of [splits, 0, Math.floor(splits / 2), 7, splits - 1, Math.floor(splits / 3), splits, 0]) {
      const digest = await page.evaluate((l) => (window.meshlod.seekLevel(l), window.meshlod.digest()), level);
      const expected = levels[level];
      assert.deepEqual([await page.evaluate(() => window.meshlod.faces), digest.positions, digest.faces], [expected.faces, expected.positions, expected.corners], `level ${level}`);
    }
    // By face counts: the finest level with at most that many faces (the coarsest below it).
    const facesAt = all.map((l) => levels[l].faces);
    for (const asked of [2500, 120, 3674, 50, 1001, 3673, 121, 99999]) {
      const faces = await page.evaluate((n) => window.meshlod.seek(n), asked);
      const level = await page.evaluate(() => window.meshlod.level);
      assert.equal(faces, facesAt[level], `seek(${asked})`);
      assert.ok(level === 0 || faces <= asked, `seek(${asked}) gave ${faces}`);
      assert.ok(level === splits || facesAt[level + 1] > asked, `seek(${asked}) stopped short at ${faces}`);
    }
    // As a user: the number box, then Home and End (geomorphs on: the level lands when the
    // animation ends).
    await page.$eval('#faces-number', (box) => {
      box.value = '2000';
      box.dispatchEvent(new Event('change'));
    });
    await WaitFor(page, () => window.meshlod.faces <= 2000 && window.meshlod.faces > 1990 && !window.meshlod.morphing);
    await page.keyboard.press('Home');
    await WaitFor(page, () => window.meshlod.level === 0 && !window.meshlod.morphing);
    // Where the geomorph ends is the level itself.
    const home = await page.evaluate(() => window.meshlod.digest());
    assert.deepEqual([(await Handle(page)).faces, home.positions, home.faces], [levels[0].faces, levels[0].positions, levels[0].corners]);
    await page.keyboard.press('End');
    await WaitFor(page, (s) => window.meshlod.level === s && !window.meshlod.morphing, 10000, splits);
    const end = await page.evaluate(() => window.meshlod.digest());
    assert.deepEqual([end.positions, end.faces], [levels[splits].positions, levels[splits].corners]);
    assert.match(await page.$eval('#counts', (e) => e.textContent), /^3,674 faces, 1,839 vertices$/);
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    server.stop();
  }
});

test('a page that cannot read its stream says so', async () => {
  const good = readFileSync(file('bunny.mlds'));
  const cases = [
    { name: 'spoilt.mlds', bytes: Buffer.concat([Buffer.from('XLDS'), good.subarray(4)]), says: /does not start with MLDS/ },
    { name: 'version.mlds', bytes: Buffer.concat([good.subarray(0, 4), Buffer.from([9, 0]), good.subarray(6)]), says: /version 9/ },
    { name: 'cut.mlds', bytes: good.subarray(0, Math.floor(good.length * 0.6)), says: /ends after \d+ of \d+ splits/ },
  ];
  for (const c of cases) {
    writeFileSync(file(c.name), c.bytes);
    const server = await Serve(options.cli, file(c.name));
    try {
      const page = await OpenPage(server);
      await WaitFor(page, () => window.meshlod.state === 'error');
      const message = await page.$eval('#message', (e) => (e.hidden ? '' : e.textContent));
      assert.match(message, /^Cannot show this model: /, c.name);
      assert.match(message, c.says, c.name);
      await page.close();
    } finally {
      server.stop();
    }
  }
});

test('serve converts a progressive mesh on the fly and serves nothing outside the page and three.js', async () => {
  const server = await Serve(options.cli, file('bunny.pm'));
  try {
    const served = Buffer.from(await (await fetch(server.url + 'stream.mlds')).arrayBuffer());
    assert.ok(served.equals(readFileSync(file('converted.mlds'))), 'the stream of the .pm is the one convert writes');
    assert.equal((await fetch(server.url + 'three/build/three.module.js')).status, 200);
    // Sent as they are: fetch would resolve the dots itself.
    for (const path of ['/../package.json', '/three/../../package-lock.json', '/%2e%2e/CMakeLists.txt', '/three/%2e%2e/%2e%2e/README.md']) {
      const status = await RawGetStatus(server.url, path);
      assert.ok(status >= 400, `${path}: ${status}`);
    }
    assert.equal(await RawGetStatus(server.url, '/three/package.json'), 200);
    const page = await OpenPage(server);
    await WaitFor(page, () => window.meshlod.state === 'complete');
    assert.equal((await Handle(page)).faces, 3674);
    await page.close();
  } finally {
    server.stop();
  }
});

// The status of a GET of the path exactly as given.
function RawGetStatus(url, path) {
  const { port } = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = connect(Number(port), '127.0.0.1', () => socket.write(`GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`));
    let text = '';
    socket.on('data', (data) => (text += data));
    socket.on('end', () => resolve(Number(/^HTTP\/1\.1 (\d+)/.exec(text)?.[1] ?? 0)));
    socket.on('error', reject);
  });
}

function ReadPpm(path) {
  const data = readFileSync(path);
  const header = data.subarray(0, 64).toString('latin1').split(/\s+/);
  const [width, height] = [Number(header[1]), Number(header[2])];
  const offset = data.length - 3 * width * height;
  return { width, height, rgb: data.subarray(offset) };
}

test('the full detail looks like the desktop viewer picture of the same mesh', async (t) => {
  if (!options['viewer-frame']) {
    t.skip('built without the viewer');
    return;
  }
  const shot = spawnSync(options['viewer-frame'], [options.meshlod, file('full.m'), file('viewer.ppm')], { cwd: scratch, encoding: 'utf8' });
  if (shot.status === SkipStatus) {
    t.skip(`no X server for the viewer: ${shot.stderr}`);
    return;
  }
  assert.equal(shot.status, 0, shot.stderr);
  const viewer = ReadPpm(file('viewer.ppm'));
  const server = await Serve(options.cli, file('bunny.mlds'));
  try {
    const page = await OpenPage(server, '?bare');
    await WaitFor(page, () => window.meshlod.state === 'complete');
    await WaitFor(page, () => window.meshlod.frames > 0);
    const { width, height, rgba } = await page.evaluate(() => window.meshlod.pixels());
    assert.deepEqual([width, height], [viewer.width, viewer.height]);
    const pixels = Buffer.from(rgba, 'base64');
    let differing = 0;
    let total = 0;
    let covered = 0;
    const diff = Buffer.alloc(3 * width * height);
    for (let i = 0; i < width * height; ++i) {
      let worst = 0;
      for (let c = 0; c < 3; ++c) {
        const d = Math.abs(pixels[4 * i + c] - viewer.rgb[3 * i + c]);
        worst = Math.max(worst, d);
        total += d;
      }
      if (viewer.rgb[3 * i] !== 255) ++covered;
      if (worst > PixelTolerance) ++differing;
      diff.fill(255 - Math.min(255, 4 * worst), 3 * i, 3 * i + 3);
    }
    writeFileSync(file('difference.ppm'), Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), diff]));
    const mean = total / (3 * width * height);
    console.log(`# picture: ${differing} of ${width * height} pixels differ by more than ${PixelTolerance}, mean difference ${mean.toFixed(2)}, model covers ${covered}`);
    assert.ok(covered > 0.05 * width * height, 'the viewer drew the model');
    assert.ok(differing <= DifferingShare * width * height, `${differing} pixels differ by more than ${PixelTolerance}`);
    assert.ok(mean < MeanTolerance, `mean difference ${mean}`);
    await page.close();
  } finally {
    server.stop();
  }
});
