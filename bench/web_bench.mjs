// Times the page of `meshlod-cli serve` in headless chromium on a stream: the coarse level on
// screen after the first byte (with no limit on the loopback, and at a throttled rate), the
// splits decoded per second while they stream in, the splits applied and undone per second
// across the whole range, and a seek across the whole range with its upload and draw.
//
//   node bench/web_bench.mjs MESHLOD_CLI STREAM [THROTTLE_BYTES_PER_SECOND]
//   node bench/web_bench.mjs --screenshot MESHLOD_CLI STREAM OUT.png
import { LaunchBrowser, MissingPrerequisite, Serve, WaitFor } from '../tests/web/browser.mjs';

const args = process.argv.slice(2);
const screenshot = args[0] === '--screenshot';
if (screenshot) args.shift();
const [cli, stream, third] = args;
const missing = await MissingPrerequisite();
if (missing !== null) {
  console.error(missing);
  process.exit(1);
}
const browser = await LaunchBrowser();

async function Load(extra) {
  const server = await Serve(cli, stream, extra);
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 720 });
  await page.goto(server.url);
  await WaitFor(page, () => window.meshlod.state === 'complete' || window.meshlod.state === 'error', 600000);
  return { server, page, handle: await page.evaluate(() => ({ ...window.meshlod })) };
}

try {
  if (screenshot) {
    const server = await Serve(cli, stream);
    const page = await browser.newPage();
    await page.setViewport({ width: 800, height: 450 });
    await page.goto(server.url);
    await WaitFor(page, () => window.meshlod.state === 'complete');
    // A middle level with its outlines, as the README shows it.
    await page.evaluate(() => window.meshlod.seek(Math.floor(window.meshlod.faces / 3)));
    await page.click('#wireframe');
    await new Promise((resolve) => setTimeout(resolve, 300));
    await page.screenshot({ path: third });
    server.stop();
  } else {
    const plain = await Load([]);
    const h = plain.handle;
    const timings = await plain.page.evaluate(() => window.meshlod.benchmark());
    plain.server.stop();
    console.log(`stream                 ${h.totalBytes} bytes, ${timings.splits} splits, ${h.faces} faces`);
    console.log(`coarse on screen       ${h.coarseOnScreenMs.toFixed(0)} ms after the first byte (loopback)`);
    console.log(`splits decoded         ${(timings.decodedPerSecond / 1e6).toFixed(2)} M/s (${h.decodeMs.toFixed(0)} ms in all)`);
    console.log(`splits applied         ${(timings.splitsPerSecond / 1e6).toFixed(2)} M/s (whole range ${timings.refineMs.toFixed(1)} ms)`);
    console.log(`splits undone          ${(timings.undoPerSecond / 1e6).toFixed(2)} M/s (whole range ${timings.coarsenMs.toFixed(1)} ms)`);
    console.log(`seek whole range       ${timings.seekUpMs.toFixed(1)} ms up, ${timings.seekDownMs.toFixed(1)} ms down (the level alone)`);
    console.log(`seek, upload and draw  ${timings.seekDrawnMs.toFixed(0)} ms coarsest to finest (software GL)`);
    if (third) {
      const throttled = await Load(['--throttle', third]);
      throttled.server.stop();
      const t = throttled.handle;
      console.log(`at ${(Number(third) / 1e6).toFixed(1)} MB/s          coarse on screen ${t.coarseOnScreenMs.toFixed(0)} ms after the first byte, at byte ${t.coarseShownAtBytes}`);
    }
  }
} finally {
  await browser.close();
}
