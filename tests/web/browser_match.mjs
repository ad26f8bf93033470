// A browser match against a real quillmarch-server serving the built client:
// a desktop-sized page creates a room through its menu and picks a one-minute
// match, a phone-sized touch page opens the invitation link, a native
// headless bot process joins by the code, the desktop page starts the match;
// the desktop character is moved by keys, the phone's by its touch controls.
// Every client must print the same summary and both pages must be back in
// their lobby. Screenshots of each moment are kept with QM_WEB_SHOTS=DIR.
//
// Usage: node browser_match.mjs --server BIN --game BIN --web-root DIR
// Exits 77 (skipped) with the reason where chromium, puppeteer-core or the
// built client is missing.
import { rmSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import {
  Proc, awaitLine, closeChromium, controlCentre, fail, findChromium, launchChromium, loadPuppeteer, openGamePage, press,
  requireBuilt, scratch, shoot, shotsDir, skip, sleep, startServer, summaryOf,
} from './lib.mjs';

const { values: opt } = parseArgs({
  options: { server: { type: 'string' }, game: { type: 'string' }, 'web-root': { type: 'string' } },
});
if (!opt.server || !opt.game || !opt['web-root']) {
  console.error('browser_match: usage: node browser_match.mjs --server BIN --game BIN --web-root DIR');
  process.exit(2);
}
const webRoot = path.resolve(opt['web-root']);
requireBuilt([opt.server, opt.game, path.join(webRoot, 'index.html'), path.join(webRoot, 'quillmarch.wasm')]);
const chromium = findChromium();
if (!chromium) skip('chromium is not installed (scripts/install-deps installs it; QM_CHROMIUM names another)');
const puppeteer = await loadPuppeteer();
if (!puppeteer) skip('puppeteer-core is not installed in tests/web (scripts/web-test-deps installs it)');

const work = scratch('qm-web-match-');
const shots = shotsDir();
const procs = [];
const pages = [];
// One browser a page: tabs of one window hide each other, and a hidden
// page stops drawing.
const browsers = [];
let ok = false;

async function run() {
  const server = await startServer(opt.server, webRoot, work);
  procs.push(server);

  // Desktop: Create, then the shortest time limit.
  browsers.push(await launchChromium(puppeteer, chromium));
  const desk = await openGamePage(browsers[0], 'desktop', `${server.url}/?log-ui=1&name=Desk&no-ads=1&seed=21`,
                                  { width: 1280, height: 720 }, work);
  pages.push(desk);
  await awaitLine(desk, 'First frame presented', 30, 'the first menu frame');
  await shoot(desk, shots, '1-desktop-menu');
  await press(desk, 'StartScreen/Buttons/Create');
  const created = await awaitLine(desk, /Room created with the code of '([A-Z0-9]{5})'/, 30, 'a created room');
  const code = created[1];
  await shoot(desk, shots, '2-desktop-lobby');
  let at = await press(desk, 'LobbyScreen/HostButtons/MatchSettings');
  at = await press(desk, 'GameSettingsScreen/Time/T60', { from: at });
  const lobbyAgain = at;

  // Phone: the invitation link opens the room.
  const invitation = `${server.url}/?log-ui=1&name=Phone&no-ads=1&seed=22#${code}`;
  browsers.push(await launchChromium(puppeteer, chromium));
  const phone = await openGamePage(browsers[1], 'phone', invitation,
                                   { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true }, work);
  pages.push(phone);
  await controlCentre(phone, 'LobbyScreen/Leave', 30);
  await shoot(phone, shots, '3-phone-lobby');

  // A native bot joins by the code.
  const bot = new Proc('native-bot', opt.game,
                       ['--headless', '--bot', '--server', `127.0.0.1:${server.port}`, '--join', code, '--name', 'Native',
                        '--seed', '23', '--data-dir', path.join(work, 'bot'), '--timeout', '240'],
                       { QM_AUDIO: 'silent', XDG_STATE_HOME: path.join(work, 'state') }, work);
  procs.push(bot);
  await awaitLine(server, /joined: .*, 3 members/, 30, 'the third member');

  await press(desk, 'LobbyScreen/HostButtons/Start', { from: lobbyAgain });
  for (const p of [desk, phone]) await awaitLine(p, 'First frame of the match presented', 60, 'the match');

  // Once the countdown is over: the desktop runs and jumps by keys, the
  // phone holds its right arrow and taps jump.
  await sleep(4500);
  await desk.page.keyboard.down('ArrowRight');
  await sleep(600);
  await desk.page.keyboard.up('ArrowRight');
  await desk.page.keyboard.press('ArrowUp');
  const right = await controlCentre(phone, 'HUD/TouchControls/Touch#2', 10);
  const jump = await controlCentre(phone, 'HUD/TouchControls/Touch#4', 10);
  await phone.page.touchscreen.touchStart(right.x, right.y);
  await sleep(600);
  await phone.page.touchscreen.touchEnd();
  await phone.page.touchscreen.tap(jump.x, jump.y);
  await sleep(500);
  await shoot(desk, shots, '4-desktop-match');
  await shoot(phone, shots, '4-phone-match');

  for (const p of [desk, phone]) await awaitLine(p, `Back to the lobby of room '${code}'`, 150, 'the lobby after the match');
  const botExit = await bot.exited;
  if (botExit !== 0) fail(`the native bot exited with ${botExit}`);
  await sleep(1000);
  await shoot(desk, shots, '5-desktop-back');
  await shoot(phone, shots, '5-phone-back');

  const summaries = [summaryOf(desk), summaryOf(phone), summaryOf(bot)];
  const key = (s) => JSON.stringify({ result: s.result, winner: s.winner && [s.winner.playerId, s.winner.kills],
                                      kills: s.players.map((p) => [p.playerId, p.kills]) });
  for (const s of summaries) {
    if (s.room !== code) fail(`a summary names room ${s.room}, not ${code}`);
    if (s.players.length !== 3) fail(`a summary lists ${s.players.length} players, not 3`);
  }
  if (new Set(summaries.map(key)).size !== 1) fail(`the summaries disagree:\n${summaries.map((s) => JSON.stringify(s)).join('\n')}`);
  // Back in the lobby means its controls are on screen again.
  for (const [p, control] of [[desk, 'LobbyScreen/HostButtons/Start'], [phone, 'LobbyScreen/Leave']]) {
    const back = p.lines.findLastIndex((l) => l.includes('Back to the lobby of room'));
    await controlCentre(p, control, 20, back);
  }
  console.log(`browser match in room ${code}: created on the desktop page, opened by invitation on the phone page, ` +
              `joined by a native bot, played and agreed: ${key(summaries[0])}`);
  ok = true;
}

try {
  await run();
} catch (e) {
  console.log(`FAIL: ${e.message}`);
  if (!e.isTestFailure) console.log(e.stack);
} finally {
  for (const p of pages) p.save();
  for (const p of procs) {
    await p.stop();
    p.save();
  }
  for (const b of browsers) await closeChromium(b);
  if (ok) {
    rmSync(work, { recursive: true, force: true });
  } else {
    for (const s of [...pages, ...procs]) {
      console.log(`--- ${s.name}`);
      for (const l of s.lines.filter((l) => !l.includes('UI control')).slice(-15)) console.log(l);
    }
    console.log(`logs kept in ${work}`);
  }
}
process.exit(ok ? 0 : 1);
