// The browser client's figures, in Debian's chromium headless against a real
// quillmarch-server on loopback serving the built client:
//   - what the page, js, wasm and content cost on the wire, as served
//     compressed (every response the page loads, headers included);
//   - navigation to the first drawn menu frame, cold (a fresh browser
//     context each time: no HTTP or code cache), median of three;
//   - opening an invitation to the first frame of the match, as the fourth
//     player of a room of three native bots that starts when four are in;
//   - in that four-player match at 390x844: each frame's main-thread time
//     (the frame callback, timed around it in the page) and frames a second,
//     at one device pixel a point (the goal) and at three (a phone's; reported).
// Prints one BENCH line per figure (scripts/run-benchmarks reads them).
//
// Usage: node web_bench.mjs --server BIN --game BIN --web-root DIR
import path from 'node:path';
import { rmSync } from 'node:fs';
import { parseArgs } from 'node:util';
import {
  Proc, awaitLine, closeChromium, findChromium, launchChromium, loadPuppeteer, requireBuilt, scratch, sleep,
  startServer,
} from '../../tests/web/lib.mjs';

const { values: opt } = parseArgs({
  options: { server: { type: 'string' }, game: { type: 'string' }, 'web-root': { type: 'string' } },
});
if (!opt.server || !opt.game || !opt['web-root']) {
  console.error('web_bench: usage: node web_bench.mjs --server BIN --game BIN --web-root DIR');
  process.exit(2);
}
const webRoot = path.resolve(opt['web-root']);
requireBuilt([opt.server, opt.game, path.join(webRoot, 'index.html')]);
const chromium = findChromium();
const puppeteer = await loadPuppeteer();
if (!chromium || !puppeteer) {
  console.log('web_bench: chromium or puppeteer-core is missing (scripts/install-deps, scripts/web-test-deps)');
  process.exit(0);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const bench = (name, value, unit, goal) =>
  console.log(`BENCH name=${name} value=${Number(value).toFixed(unit === 'KB' ? 0 : 2)} unit=${unit} baseline=- goal=${goal}`);

// Times every animation-frame callback the page runs, before its scripts do.
const frameTimer = () => {
  const raf = window.requestAnimationFrame.bind(window);
  window.qmFrames = [];
  window.requestAnimationFrame = (cb) => raf((t) => {
    const start = performance.now();
    cb(t);
    window.qmFrames.push([start, performance.now() - start]);
  });
};

// A page in a fresh context whose console lines can be awaited.
async function freshPage(browser, url, viewport, name) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const source = { name, lines: [], waiters: [], exitCode: undefined, page, context };
  page.on('console', (m) => {
    source.lines.push(m.text());
    for (const w of source.waiters) w.check();
  });
  await page.setViewport(viewport);
  await page.evaluateOnNewDocument(frameTimer);
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  source.wireBytes = 0;
  cdp.on('Network.loadingFinished', (e) => { source.wireBytes += e.encodedDataLength; });
  source.started = performance.now();
  await page.goto(url, { waitUntil: 'load' });
  return source;
}

const work = scratch('qm-web-bench-');
const procs = [];
let browser;
let ok = false;
try {
  const server = await startServer(opt.server, webRoot, work);
  procs.push(server);
  browser = await launchChromium(puppeteer, chromium);

  const starts = [];
  let download = 0;
  for (let i = 0; i < 3; ++i) {
    const p = await freshPage(browser, `${server.url}/?no-ads=1`, { width: 390, height: 844 }, `start-${i}`);
    await awaitLine(p, 'First frame presented', 30, 'the first menu frame');
    starts.push(performance.now() - p.started);
    // What the menu needs is in; what it loads later counts too.
    await sleep(1500);
    download = Math.max(download, p.wireBytes);
    await p.context.close();
  }

  // A room of three native bots that starts when a fourth is in; the page
  // opens its invitation and plays ten seconds of the match.
  const env = { QM_AUDIO: 'silent', QM_LOG_QUIET: '1', XDG_STATE_HOME: path.join(work, 'state') };
  const common = ['--headless', '--bot', '--server', `127.0.0.1:${server.port}`, '--timeout', '200'];
  const playMatch = async (density, seed) => {
    const tag = `x${density}`;
    const host = new Proc(`host-${tag}`, opt.game, [...common, '--create', '--players', '4', '--mode', 'time:30', '--map', 'Arena',
                                                    '--seed', String(seed), '--name', 'Host', '--data-dir', path.join(work, `h${tag}`)], env, work);
    procs.push(host);
    const code = (await awaitLine(host, /^room code: ([A-Z0-9]{5})$/, 30, 'the room code'))[1];
    for (const n of [2, 3]) {
      procs.push(new Proc(`bot${n}-${tag}`, opt.game, [...common, '--join', code, '--seed', String(seed + n), '--name', `Bot${n}`,
                                                       '--data-dir', path.join(work, `b${n}${tag}`)], env, work));
    }
    await awaitLine(server, new RegExp(`joined: .* in '${code}'\\), 3 members`), 30, 'the third bot');
    const phone = await freshPage(browser, `${server.url}/?no-ads=1&name=Phone#${code}`,
                                  { width: 390, height: 844, deviceScaleFactor: density, isMobile: true, hasTouch: true }, `phone-${tag}`);
    await awaitLine(phone, 'First frame of the match presented', 60, 'the match');
    const toMatch = performance.now() - phone.started;
    await sleep(5000);  // the countdown
    const frames = await phone.page.evaluate(async () => {
      const from = performance.now();
      await new Promise((r) => setTimeout(r, 10000));
      return { list: window.qmFrames.filter(([t]) => t >= from).map(([, d]) => d), seconds: (performance.now() - from) / 1000 };
    });
    await phone.context.close();
    return { toMatch, frames };
  };
  const flat = await playMatch(1, 31);
  const dense = await playMatch(3, 41);
  const frames = flat.frames;
  const toMatch = dense.toMatch;
  bench('web_download_compressed', download / 1024, 'KB', '<=2048');
  bench('web_start_to_menu_cold', median(starts), 'ms', '<=1500');
  bench('web_invitation_to_match', toMatch, 'ms', '<=3000');
  bench('web_match_frame_cpu_390x844', median(frames.list), 'ms', '<=8');
  bench('web_match_fps_390x844', frames.list.length / frames.seconds, 'fps', '>=59.5');
  // Headless chromium has no GPU: it composites the canvas in software, so
  // three device pixels a point cost it frames that a phone's GPU does not.
  bench('web_match_frame_cpu_390x844_x3', median(dense.frames.list), 'ms', '-');
  bench('web_match_fps_390x844_x3', dense.frames.list.length / dense.frames.seconds, 'fps', '-');
  ok = true;
} catch (e) {
  console.log(`web_bench: ${e.message}`);
} finally {
  for (const p of procs) {
    await p.stop();
    p.save();
  }
  await closeChromium(browser);
  if (ok) rmSync(work, { recursive: true, force: true });
  else console.log(`web_bench: logs kept in ${work}`);
}
process.exit(ok ? 0 : 1);
