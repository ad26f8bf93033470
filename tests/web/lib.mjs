// Shared by the browser test and the browser benchmarks: free ports, a real
// quillmarch-server serving the built client, Debian's chromium driven
// headless, pages whose console lines are kept and awaited, and clicks on
// the controls the game says it has laid out.
import { spawn } from 'node:child_process';
import { accessSync, constants, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const SKIP = 77;

export function skip(why) {
  console.log(`SKIP: ${why}`);
  process.exit(SKIP);
}

export function fail(why) {
  const e = new Error(why);
  e.isTestFailure = true;
  throw e;
}

// A chromium on PATH, or the one a setting names.
// puppeteer-core from tests/web/node_modules, whoever imports this file.
export async function loadPuppeteer() {
  try {
    return (await import('puppeteer-core')).default;
  } catch {
    return null;
  }
}

export function findChromium() {
  const named = process.env.QM_CHROMIUM;
  const candidates = named ? [named] : ['chromium', 'chromium-browser', 'google-chrome'];
  for (const c of candidates) {
    const dirs = c.includes('/') ? [''] : (process.env.PATH || '').split(':');
    for (const d of dirs) {
      const p = d ? path.join(d, c) : c;
      try {
        accessSync(p, constants.X_OK);
        return p;
      } catch {}
    }
  }
  return null;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A process whose output lines are kept, and awaited by text or pattern.
export class Proc {
  constructor(name, bin, args, env, logDir) {
    this.name = name;
    this.lines = [];
    this.waiters = [];
    this.exitCode = undefined;
    this.logFile = path.join(logDir, `${name}.out`);
    this.child = spawn(bin, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    const take = (stream) => {
      let rest = '';
      stream.on('data', (chunk) => {
        rest += chunk.toString();
        const parts = rest.split('\n');
        rest = parts.pop();
        for (const l of parts) this.push(l);
      });
    };
    take(this.child.stdout);
    take(this.child.stderr);
    this.exited = new Promise((resolve) => {
      this.child.on('exit', (code, signal) => {
        this.exitCode = code ?? (signal ? 128 : 1);
        resolve(this.exitCode);
        for (const w of this.waiters) w.check();
      });
    });
  }
  push(line) {
    this.lines.push(line);
    for (const w of this.waiters) w.check();
  }
  save() {
    writeFileSync(this.logFile, this.lines.join('\n') + '\n');
  }
  stop() {
    if (this.exitCode === undefined) this.child.kill('SIGTERM');
    return Promise.race([this.exited, sleep(3000).then(() => this.child.kill('SIGKILL'))]);
  }
}

// Waits until one of `source.lines` (after index `from`) matches; returns the
// match (a RegExp match or the line).
export function awaitLine(source, pattern, seconds, what, from = 0) {
  const test = (l) => (pattern instanceof RegExp ? l.match(pattern) : l.includes(pattern) ? l : null);
  return new Promise((resolve, reject) => {
    const w = {
      check: () => {
        for (let i = from; i < source.lines.length; ++i) {
          const m = test(source.lines[i]);
          if (m) {
            done();
            resolve(m);
            return;
          }
        }
        if (source.exitCode !== undefined) {
          done();
          reject(Object.assign(new Error(`${source.name} exited (${source.exitCode}) before ${what}`), { isTestFailure: true }));
        }
      },
    };
    const timer = setTimeout(() => {
      done();
      reject(Object.assign(new Error(`${source.name}: ${what} not seen within ${seconds} s`), { isTestFailure: true }));
    }, seconds * 1000);
    const done = () => {
      clearTimeout(timer);
      source.waiters = source.waiters.filter((x) => x !== w);
    };
    source.waiters.push(w);
    w.check();
  });
}

// A scratch folder removed on success, kept (and named) on failure.
export function scratch(prefix) {
  return mkdtempSync(path.join(os.tmpdir(), prefix));
}

export async function startServer(serverBin, webRoot, logDir, extra = []) {
  for (let attempt = 0; attempt < 5; ++attempt) {
    const port = await freePort();
    const webPort = await freePort();
    const args = ['--bind', '127.0.0.1', '--port', String(port), '--web-port', String(webPort), '--web-root', webRoot,
                  '--public-url', `http://127.0.0.1:${webPort}`, ...extra];
    const p = new Proc('server', serverBin, args, {}, logDir);
    try {
      await awaitLine(p, /web listening on/, 15, 'the web listener');
      await awaitLine(p, /^listening on/, 15, 'the UDP listener');
      p.port = port;
      p.webPort = webPort;
      p.url = `http://127.0.0.1:${webPort}`;
      return p;
    } catch (e) {
      await p.stop();
      if (attempt === 4) throw e;
    }
  }
}

export async function launchChromium(puppeteer, chromium) {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
                // A page in the background of a headless browser must keep its frames.
                '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
                '--disable-backgrounding-occluded-windows'];
  // Chromium refuses to start as root with its sandbox on; users are not root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const userDataDir = mkdtempSync(path.join(os.tmpdir(), 'qm-chromium-'));
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, userDataDir });
  browser.qmUserDataDir = userDataDir;
  return browser;
}

export async function closeChromium(browser) {
  if (!browser) return;
  await browser.close().catch(() => {});
  rmSync(browser.qmUserDataDir, { recursive: true, force: true });
}

// A page whose console lines are collected like a process's output.
export async function openGamePage(browser, name, url, viewport, logDir) {
  const page = await browser.newPage();
  const source = { name, lines: [], waiters: [], exitCode: undefined, page };
  source.push = (l) => {
    source.lines.push(l);
    for (const w of source.waiters) w.check();
  };
  page.on('console', (msg) => source.push(msg.text()));
  page.on('pageerror', (err) => source.push(`pageerror: ${err.message}`));
  page.on('crash', () => {
    source.exitCode = 'crashed';
    for (const w of source.waiters) w.check();
  });
  source.save = () => writeFileSync(path.join(logDir, `${name}.console`), source.lines.join('\n') + '\n');
  await page.setViewport(viewport);
  if (viewport.hasTouch) await page.emulateMediaFeatures?.([{ name: 'pointer', value: 'coarse' }]).catch(() => {});
  await page.goto(url, { waitUntil: 'load' });
  return source;
}

// Where the page's canvas sits, so positions the game logs in its own
// points land on it.
async function canvasOrigin(page) {
  return page.evaluate(() => {
    const c = document.querySelector('canvas');
    const r = c ? c.getBoundingClientRect() : { left: 0, top: 0 };
    return { x: r.left, y: r.top };
  });
}

// The centre of a control the game logged as resting and usable, after line `from`.
export async function controlCentre(source, control, seconds = 30, from = 0) {
  const escaped = control.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const pattern = new RegExp(`UI control '(?:[^']*/)?${escaped}' at .* centre (\\d+),(\\d+), usable`);
  const m = await awaitLine(source, pattern, seconds, `the control ${control} at rest`, from);
  const o = await canvasOrigin(source.page);
  return { x: o.x + Number(m[1]), y: o.y + Number(m[2]) };
}

// A click (or, on a touch page, a tap) on a control; returns the console's
// length just before it, so what the click brings is awaited after it.
export async function press(source, control, { from = 0, touch = false } = {}) {
  const at = await controlCentre(source, control, 30, from);
  await sleep(100);
  const before = source.lines.length;
  if (touch) await source.page.touchscreen.tap(at.x, at.y);
  else await source.page.mouse.click(at.x, at.y);
  return before;
}

export function shotsDir() {
  const d = process.env.QM_WEB_SHOTS;
  if (!d) return null;
  mkdirSync(d, { recursive: true });
  return d;
}

export async function shoot(source, dir, name) {
  if (!dir) return;
  await source.page.screenshot({ path: path.join(dir, `${name}.png`) }).catch((e) => console.log(`note: no screenshot ${name}: ${e.message}`));
}

export function requireBuilt(files) {
  for (const f of files) if (!existsSync(f)) skip(`${f} is not built (make web builds the browser client)`);
}

// The match summary a client prints once its match is over: one JSON line.
export function summaryOf(source) {
  const lines = source.lines.filter((l) => l.startsWith('{"room"'));
  if (lines.length !== 1) fail(`${source.name}: ${lines.length} summary lines`);
  return JSON.parse(lines[0]);
}
