// What the browser tests share: Debian's chromium through puppeteer-core, headless, with a
// fresh profile and nothing that reaches the network; and `meshlod-cli serve` on a free port.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const Chromium = process.env.CHROMIUM || '/usr/bin/chromium';

// Why the browser tests cannot run here, or null.
export async function MissingPrerequisite() {
  if (!existsSync(Chromium)) return `no ${Chromium} (scripts/setup.sh installs chromium)`;
  try {
    await import('puppeteer-core');
  } catch {
    return 'no puppeteer-core (npm ci installs it)';
  }
  return null;
}

export async function LaunchBrowser() {
  const { default: puppeteer } = await import('puppeteer-core');
  const profile = mkdtempSync(join(tmpdir(), 'meshlod-chromium-'));
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--enable-unsafe-swiftshader',
    `--user-data-dir=${profile}`,
  ];
  // The sandbox refuses to start as root; a user keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: Chromium, headless: true, args, protocolTimeout: 120000 });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// Starts `meshlod-cli serve FILE --port 0 ...` and resolves to { url, stop } once it says where.
export function Serve(cli, file, extra = []) {
  return new Promise((resolve, reject) => {
    const server = spawn(cli, ['serve', file, '--port', '0', ...extra], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => {
      server.kill();
      reject(new Error(`serve did not start: ${err}`));
    }, 60000);
    server.stdout.on('data', (data) => {
      out += data;
      const match = /at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(out);
      if (match) {
        clearTimeout(timer);
        resolve({ url: match[1], stop: () => server.kill(), process: server });
      }
    });
    server.stderr.on('data', (data) => (err += data));
    server.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`serve exited with ${code}: ${err}`));
    });
  });
}

// Resolves once the page's handle satisfies the test (called with the arguments), within the time.
export async function WaitFor(page, test, timeout = 60000, ...args) {
  await page.waitForFunction(test, { timeout, polling: 20 }, ...args);
}
