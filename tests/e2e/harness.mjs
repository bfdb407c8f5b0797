// Shared by the end-to-end journeys: the program in serve mode, and Debian's Chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, test as nodeTest } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { addMarketRoutes, startKillboard, startWorld, worldEnv } from './mocks.mjs';

const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const URL_LINE = /(http:\/\/127\.0\.0\.1:\d+\/#key=\S+)/;
const START_TIMEOUT_MS = 30_000;
const STOP_TIMEOUT_MS = 5_000;

// Each journey test fails after this long instead of holding the run (node's own --test-timeout bounds a
// whole file, not a test). run.mjs passes it on; E2E_TEST_TIMEOUT_MS changes it.
export const TEST_TIMEOUT_MS = Number(process.env.E2E_TEST_TIMEOUT_MS) > 0 ? Number(process.env.E2E_TEST_TIMEOUT_MS) : 180_000;

// node:test's test(), with the timeout above unless a test names its own.
export function test(name, options, fn) {
  if (typeof options === 'function') return nodeTest(name, { timeout: TEST_TIMEOUT_MS }, options);
  return nodeTest(name, { timeout: TEST_TIMEOUT_MS, ...options }, fn);
}

export const CHROMIUM = process.env.ORVELLE_CHROMIUM ?? '/usr/bin/chromium';

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function artifactsDir() {
  const dir = resolve(process.env.E2E_ARTIFACTS ?? join(REPO_ROOT, 'build', 'e2e-artifacts'));
  mkdirSync(dir, { recursive: true });
  return dir;
}

export function artifactPath(name) {
  return join(artifactsDir(), name);
}

// The static-data subset the back-end tests open (made by the build from tests/fixtures); E2E_FIXTURE_DATAS
// points elsewhere.
export function fixtureDatas() {
  return resolve(process.env.E2E_FIXTURE_DATAS ?? join(REPO_ROOT, 'build', 'fixture-datas'));
}

// Puts a static-data folder where the program looks first, with a current marker, so it is used as it is
// instead of being replaced by the data shipped beside the program.
function installDatas(dataDir, from) {
  const target = join(dataDir, 'com.orvelle.desktop', 'datas');
  mkdirSync(target, { recursive: true });
  for (const name of readdirSync(from)) {
    // The engine's two files too: with no shipped folder beside the program it serves them from here.
    if (name.endsWith('.sqlite') || name.endsWith('.dat')) copyFileSync(join(from, name), join(target, name));
  }
  const header = readFileSync(join(REPO_ROOT, 'src', 'app', 'data_dir.hpp'), 'utf8');
  const version = /kSdeDataVersion\s*=\s*"([^"]+)"/.exec(header)?.[1];
  if (!version) throw new Error('no kSdeDataVersion in src/app/data_dir.hpp');
  writeFileSync(join(target, 'sde.version'), version);
  const fitting = /kFittingDataVersion\s*=\s*"([^"]+)"/.exec(header)?.[1];
  if (fitting) writeFileSync(join(target, 'fitting.version'), fitting);
}

// Starts `$ORVELLE_BIN --serve 127.0.0.1:0` on a data folder of its own and waits for the address it prints.
// The result carries the address as printed (`url`), its parts, and stop(), which also keeps the program's
// output as an artifact named after `name`. `env` adds variables, such as the OVL_*_BASE_URL hosts of mock servers;
// `datas` is a static-data folder to start with (fixtureDatas() for the tests' subset).
// The hosts the program reaches out to by default, found in its settings: each that a journey does not point at a
// mock of its own is pointed at one that answers every request 503, so no journey ever reaches the real one.
function outsideHosts() {
  const source = readFileSync(join(REPO_ROOT, 'src', 'core', 'settings.cpp'), 'utf8');
  const hosts = [...source.matchAll(/from_env\("(OVL_[A-Z_]+_BASE_URL)",\s*"(https?:[^"]*)"\)/g)].map((m) => m[1]);
  if (hosts.length < 5) throw new Error('the outside hosts were not found in src/core/settings.cpp');
  return hosts;
}

let downHost = null;
function hostDown() {
  downHost ??= new Promise((res) => {
    const server = createServer((req, reply) => {
      req.resume();
      reply.writeHead(503, { 'content-type': 'application/json; charset=utf-8' });
      reply.end(JSON.stringify('not served in this journey'));
    });
    server.listen(0, '127.0.0.1', () => {
      server.unref();
      res(`http://127.0.0.1:${server.address().port}`);
    });
  });
  return downHost;
}

export async function startOrvelle({ name = 'orvelle', env = {}, datas = null } = {}) {
  const bin = process.env.ORVELLE_BIN;
  if (!bin) throw new Error('ORVELLE_BIN is not set: point it at the built orvelle program');
  if (!existsSync(bin)) throw new Error(`ORVELLE_BIN does not exist: ${bin}`);

  const down = await hostDown();
  const unservedHosts = Object.fromEntries(outsideHosts().map((key) => [key, down]));
  const dataDir = mkdtempSync(join(tmpdir(), 'orvelle-e2e-data-'));
  if (datas) installDatas(dataDir, datas);
  const child = spawn(bin, ['--serve', '127.0.0.1:0'], {
    env: { ...process.env, ...unservedHosts, ...env, XDG_DATA_HOME: dataDir, XDG_RUNTIME_DIR: dataDir },
    stdio: ['ignore', 'pipe', 'pipe'],
  });

  let output = '';
  const exited = new Promise((res) => child.once('exit', (code, signal) => res({ code, signal })));

  const url = await new Promise((res, rej) => {
    let pending = '';
    let found = false;
    const timer = setTimeout(() => {
      rej(new Error(`no address from ${bin} within ${START_TIMEOUT_MS} ms; output so far:\n${output}`));
    }, START_TIMEOUT_MS);
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    // Both streams are drained for the program's whole life: a full pipe would stall it.
    child.stdout.on('data', (chunk) => {
      output += chunk;
      if (found) return;
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop();
      for (const line of lines) {
        const m = URL_LINE.exec(line);
        if (m) {
          found = true;
          clearTimeout(timer);
          res(m[1]);
          return;
        }
      }
    });
    child.stderr.on('data', (chunk) => {
      output += chunk;
    });
    child.once('error', (err) => {
      clearTimeout(timer);
      rej(err);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      if (!found) rej(new Error(`${bin} exited (${signal ?? code}) before printing its address:\n${output}`));
    });
  }).catch(async (err) => {
    child.kill('SIGKILL');
    rmSync(dataDir, { recursive: true, force: true });
    throw err;
  });

  const parsed = new URL(url);
  return {
    url,
    origin: parsed.origin,
    key: url.slice(url.indexOf('#key=') + '#key='.length),
    dataDir,
    process: child,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
        await exited;
        clearTimeout(timer);
      }
      writeFileSync(artifactPath(`${name}.log`), output);
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// A headless Chromium on a profile of its own, thrown away on close().
export async function launchBrowser() {
  if (!existsSync(CHROMIUM)) {
    throw new Error(`${CHROMIUM} is missing: scripts/deps.sh installs Debian's chromium`);
  }
  const profile = mkdtempSync(join(tmpdir(), 'orvelle-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1500, height: 940 },
    locale: 'zh-CN',
  });
  return {
    context,
    // A page that records its own script errors, so a journey can assert the page ran cleanly.
    async newPage() {
      const page = await context.newPage();
      page.errors = [];
      page.on('pageerror', (err) => page.errors.push(String(err)));
      return page;
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A journey through the market views: the world mock with its market routes (`routes` as addMarketRoutes
// takes them), a killboard that answers nothing, the program on the fixture static data and a browser, all
// closed when the file's tests are done.
export async function startMarketJourney(name, routes) {
  const world = await startWorld();
  addMarketRoutes(world, routes);
  const killboard = await startKillboard((req, res) => res.end());
  const orvelle = await startOrvelle({ name, env: worldEnv(world, killboard), datas: fixtureDatas() });
  const browser = await launchBrowser();
  after(async () => {
    await browser?.close();
    await orvelle?.stop();
    world.close();
    killboard.close();
  });
  return { world, orvelle, browser };
}

// Answers each confirmation and message box the page opens, as a user pressing 确定 (`answer` 'ok') or 取消
// ('cancel') would, also after the page reloads; the returned list gets one record per box:
// { kind, title, message, buttons }. Call before the page is first opened.
export async function answerAsks(page, answer = 'ok') {
  const asked = [];
  await page.exposeFunction('__orvelleAsked', (record) => {
    asked.push(record);
  });
  await page.addInitScript((key) => {
    let last = 0;
    const look = () => {
      const box = document.querySelector('.ask-dialog');
      const id = Number(box?.dataset.ask);
      if (!box || !(id > last)) return;
      last = id;
      const buttons = [...box.querySelectorAll('button')].map((b) => b.textContent.trim());
      const record = { kind: box.dataset.kind, title: box.querySelector('.modal-title')?.textContent.trim(), message: box.querySelector('.ask-message')?.textContent, buttons };
      Promise.resolve(window.__orvelleAsked(record)).then(() => box.querySelector(`[data-answer="${key}"]`)?.click());
    };
    new MutationObserver(look).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-ask'] });
  }, answer);
  return asked;
}

// Presses a button that asks before it takes something away, and answers 确定 in the page's own question.
export async function pressConfirmed(page, button) {
  await button.click();
  await page.locator('.ask-dialog [data-answer="ok"]').click({ timeout: 10_000 });
  await page.locator('.ask-dialog').waitFor({ state: 'detached', timeout: 10_000 });
}

// Presses 解析并载入 in the fit import and answers 确定 when the import asks before it replaces a fitted ship.
export async function loadFitImport(page) {
  await page.locator('.fit-dialog .btn', { hasText: '解析并载入' }).click();
  await page.waitForFunction(
    () => document.querySelector('.ask-dialog') || document.querySelector('[data-test="eft-message"]')?.textContent !== '正在解析…',
    null,
    { timeout: 60_000 },
  );
  if ((await page.locator('.ask-dialog').count()) > 0) {
    await page.locator('.ask-dialog [data-answer="ok"]').click();
    await page.locator('.ask-dialog').waitFor({ state: 'detached', timeout: 10_000 });
  }
}

// Waits until the frame has drawn the fitting page out of sight (after the first idle moment): its first
// reckoning writes the stored fit, and a journey that reads what is stored starts after it.
export async function fitRehearsed(page) {
  await page.waitForFunction(() => performance.getEntriesByName('fit:rehearsed').length > 0, null, { timeout: 90_000 });
}

// Waits until the price bar counts at least `fetched` prices with time still left. A slow mock market brings a
// price every few hundred ms, and a count can stand for less than that: a wait polled from outside the page
// missed one under load, so the page watches its own bar every frame. A wait that fails says every text the bar
// showed.
export async function priceProgressReached(page, fetched, timeout = 30_000) {
  try {
    await page.waitForFunction(
      (least) => {
        const text = document.querySelector('[data-test="price-progress"]')?.textContent ?? '(no bar)';
        const shown = (window.priceBarTexts ??= []);
        if (shown.at(-1) !== text) shown.push(text);
        const count = /取价 (\d+) \/ (\d+) · 剩余约 \d+ 秒/.exec(text);
        return Boolean(count) && Number(count[1]) >= least && Number(count[1]) < Number(count[2]);
      },
      fetched,
      { timeout, polling: 'raf' },
    );
  } catch (error) {
    const shown = await page.evaluate(() => window.priceBarTexts ?? []).catch(() => []);
    throw new Error(`${error.message}\nthe price bar showed: ${JSON.stringify(shown)}`);
  }
}

// Opens the program and picks a server at the gate, as a player does first.
// When the shell does not come, the gate's picture and text are kept before a second click, so whatever held
// the gate (its status lines show refused commands, for one) is in the artifacts instead of passing unseen.
export async function enterServer(page, orvelle, server = 'tranquility') {
  await page.goto(orvelle.url);
  const card = page.locator(`.gate-card[data-server="${server}"]`);
  await card.click({ timeout: 45_000 });
  try {
    await page.locator('.shell').waitFor({ timeout: 20_000 });
    return;
  } catch {
    const name = `gate-stuck-${Date.now()}`;
    await page.screenshot({ path: artifactPath(`${name}.png`) });
    console.log(`[e2e] the shell did not come after the gate click; kept ${name}.png; page: ${(await page.locator('body').innerText()).slice(0, 400)}`);
  }
  if (await card.isVisible()) await card.click({ timeout: 15_000 });
  await page.locator('.shell').waitFor({ timeout: 45_000 });
}

// Opens the program on a later page of the same browser, which starts on the remembered server; picks
// `server` at the gate only when the gate shows.
export async function openShell(page, orvelle, server = 'tranquility') {
  await page.goto(orvelle.url);
  const gate = page.locator(`.gate-card[data-server="${server}"]`);
  await Promise.race([gate.waitFor({ timeout: 15_000 }), page.locator('.shell').waitFor({ timeout: 45_000 })]);
  if (await gate.isVisible()) await gate.click();
  await page.locator('.shell').waitFor({ timeout: 45_000 });
}

// A command sent the way the page sends it in serve mode, with the program's key.
export async function ipcCommand(orvelle, name, args = {}) {
  const send = () => fetch(`${orvelle.origin}/ipc/${name}`, {
    method: 'POST',
    // As the page sends it: percent-encoded, since the program's HTTP server decodes header values.
    headers: { 'Content-Type': 'application/json', 'X-Orvelle-Key': orvelle.key },
    body: JSON.stringify(args),
  });
  let res;
  try {
    res = await send();
  } catch (err) {
    // A kept-alive connection the program closed while it sat idle (it closes one that sends no request head
    // within seconds) fails before the request is read: sent again on a new one.
    if (!['UND_ERR_SOCKET', 'ECONNRESET', 'EPIPE'].includes(err?.cause?.code)) throw err;
    res = await send();
  }
  return { ok: res.status === 200, value: await res.json() };
}

// The four themes and the two window sizes every page is checked in.
export const THEMES = ['deep-space', 'daylight', 'night-navy', 'amber'];
export const WINDOW_SIZES = [
  { width: 1100, height: 700 },
  { width: 1500, height: 940 },
];

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// What axe must never find, whatever its impact: these are the rules the pages once broke.
const AXE_ALWAYS = new Set([
  'color-contrast',
  'region',
  'image-redundant-alt',
  'landmark-unique',
  'heading-order',
  'empty-table-header',
  'scrollable-region-focusable',
  'landmark-main-is-top-level',
  'landmark-no-duplicate-main',
  'landmark-one-main',
  'label-title-only',
  'aria-dialog-name',
]);

// axe-core's rules on the whole page: every serious or critical fault, and any fault of the rules above, one
// line each with the element and, for contrast, the colours.
export async function axeFaults(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  const result = await page.evaluate(() =>
    // eslint-disable-next-line no-undef
    axe.run(document, { resultTypes: ['violations'] }),
  );
  const found = [];
  for (const v of result.violations) {
    if (!AXE_ALWAYS.has(v.id) && v.impact !== 'serious' && v.impact !== 'critical') continue;
    for (const node of v.nodes) {
      const data = node.any[0]?.data ?? {};
      const colours = data.fgColor ? ` ${data.fgColor} on ${data.bgColor} = ${data.contrastRatio}` : '';
      found.push(`${v.id} (${v.impact}) ${node.target.join(' ')}${colours} ${node.html.slice(0, 120)}`);
    }
  }
  return found;
}

// The keyboard's focus ring on every kind of control the page shows (tag, type, role and classes; up to three
// of each): focused as the keyboard focuses it, the ring is at least 2 px wide and 3:1 or more against what it is
// drawn on: the surroundings for a ring outside the control, the control for one inside it, both for one on its
// edge. Colours are composited down to the page's own background. One line per fault.
export async function focusRingFaults(page) {
  return page.evaluate(() => {
    const FOCUSABLE = 'a[href], button, input, select, textarea, summary, [tabindex]';
    const parse = (text) => {
      const m = /rgba?\(([^)]+)\)/.exec(text ?? '');
      if (!m) return null;
      const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
      return { r, g, b, a };
    };
    const over = (top, below) => ({
      r: top.r * top.a + below.r * (1 - top.a),
      g: top.g * top.a + below.g * (1 - top.a),
      b: top.b * top.a + below.b * (1 - top.a),
      a: 1,
    });
    // What shows behind `el`: its own background and every one below it, laid over the page's.
    const behind = (el) => {
      const layers = [];
      for (let n = el; n; n = n.parentElement) {
        const c = parse(getComputedStyle(n).backgroundColor);
        if (c && c.a > 0) layers.push(c);
        if (c && c.a >= 1) break;
      }
      let colour = { r: 255, g: 255, b: 255, a: 1 };
      for (const layer of layers.reverse()) colour = over(layer, colour);
      return colour;
    };
    const lum = ({ r, g, b }) => {
      const f = (v) => {
        const s = v / 255;
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const ratio = (a, b) => {
      const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const hex = ({ r, g, b }) => `#${[r, g, b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
    const shown = (el) => (typeof el.checkVisibility === 'function' ? el.checkVisibility({ visibilityProperty: true }) : el.getClientRects().length > 0);
    const kind = (el) => [el.tagName.toLowerCase(), el.type ?? '', el.getAttribute('role') ?? '', [...el.classList].sort().join('.')].join('|');

    const root = document.documentElement;
    const hadKeyboard = root.hasAttribute('data-keyboard');
    root.setAttribute('data-keyboard', '');
    const before = document.activeElement;
    const seen = new Map();
    const faults = [];
    for (const el of document.querySelectorAll(FOCUSABLE)) {
      if (el.disabled || el.tabIndex < 0 || el.type === 'hidden' || el.closest('[inert]') || !shown(el)) continue;
      const k = kind(el);
      if ((seen.get(k) ?? 0) >= 3) continue;
      seen.set(k, (seen.get(k) ?? 0) + 1);
      el.focus({ preventScroll: true });
      if (document.activeElement !== el) continue;
      const cs = getComputedStyle(el);
      const width = parseFloat(cs.outlineWidth) || 0;
      const name = `${k.split('|')[0]} "${(el.textContent || el.getAttribute('aria-label') || el.placeholder || '').trim().slice(0, 16)}"`;
      if (cs.outlineStyle === 'none' || width < 2) {
        faults.push(`${name}: no focus ring (${cs.outlineStyle} ${cs.outlineWidth})`);
        continue;
      }
      const offset = parseFloat(cs.outlineOffset) || 0;
      const surroundings = behind(el.parentElement ?? root);
      const control = behind(el);
      const ring = over(parse(cs.outlineColor) ?? { r: 0, g: 0, b: 0, a: 0 }, offset > 0 ? surroundings : control);
      const against = offset > 0 ? [['surroundings', surroundings]] : offset <= -width ? [['control', control]] : [['surroundings', surroundings], ['control', control]];
      for (const [what, colour] of against) {
        const r = ratio(ring, colour);
        if (r < 3) faults.push(`${name}: ring ${hex(ring)} on ${what} ${hex(colour)} = ${r.toFixed(2)}:1`);
      }
    }
    if (before && typeof before.focus === 'function') before.focus({ preventScroll: true });
    if (!hadKeyboard) root.removeAttribute('data-keyboard');
    return faults;
  });
}

// Until no animation that ends is still running (the endless ones, such as a pulse, do not count).
export async function animationsOver(page) {
  await page.waitForFunction(
    () => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity),
    null,
    { timeout: 15_000 },
  );
}

// The keyboard alone in a dialog: `open` shows it (from `opener`, a locator that is given the focus first, when
// there is one); the focus must be inside once it shows; `limit` presses of Tab, and then of Shift+Tab, must
// never take it out (a short dialog comes round to where it started sooner); `close` (Escape by default) must
// give the focus back to the opener. Returns the faults found, one sentence each.
export async function keyboardTrip(page, { dialog, open, opener = null, close = () => page.keyboard.press('Escape'), limit = 60 }) {
  const faults = [];
  const where = () =>
    page.evaluate((sel) => {
      const el = document.activeElement;
      const what = el ? `${el.tagName.toLowerCase()}${[...el.classList].map((c) => `.${c}`).join('')} "${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 24)}"` : 'nothing';
      return { inside: Boolean(document.querySelector(sel)?.contains(el)), back: el === window.__tripStart, what };
    }, dialog);
  if (opener) await opener.focus();
  await open();
  await page.locator(dialog).first().waitFor({ timeout: 15_000 });
  try {
    await page.waitForFunction((sel) => Boolean(document.querySelector(sel)?.contains(document.activeElement)), dialog, { timeout: 5_000 });
  } catch {
    faults.push(`${dialog}: the focus stays on ${(await where()).what} when it opens`);
    return faults;
  }
  for (const key of ['Tab', 'Shift+Tab']) {
    await page.evaluate(() => {
      window.__tripStart = document.activeElement;
    });
    for (let presses = 1; presses <= limit; presses += 1) {
      await page.keyboard.press(key);
      const at = await where();
      if (!at.inside) {
        faults.push(`${dialog}: ${key} ×${presses} leaves it for ${at.what}`);
        break;
      }
      if (at.back) break;
    }
  }
  await close();
  await page.locator(dialog).first().waitFor({ state: 'detached', timeout: 10_000 });
  if (opener && !(await opener.evaluate((el) => el === document.activeElement))) {
    faults.push(`${dialog}: closing it leaves the focus on ${(await where()).what}, not on its opener`);
  }
  return faults;
}
