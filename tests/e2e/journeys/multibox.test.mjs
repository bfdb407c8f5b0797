// The multibox page in Chromium against the program in serve mode, on a virtual display of its own with
// openbox and three stand-in game clients: list them, switch one to the front, capture F9 for a character,
// press F9 with xdotool and see that client come to the front, minimise another; a screenshot at the end.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { artifactPath, launchBrowser, startOrvelle, test } from '../harness.mjs';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const STANDIN = process.env.ORVELLE_STANDIN ?? join(dirname(process.env.ORVELLE_BIN ?? ''), 'tests', 'exefile.exe');

// Xvfb picks a free display number and writes it to the descriptor given.
function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let text = '';
    xvfb.once('error', reject);
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve({ display: `:${text.trim()}`, process: xvfb });
    });
  });
}

function waitFor(check, ms = 10_000) {
  const deadline = Date.now() + ms;
  return new Promise((resolve, reject) => {
    const tick = () => {
      if (check()) return resolve();
      if (Date.now() > deadline) return reject(new Error('timed out'));
      setTimeout(tick, 50);
    };
    tick();
  });
}

function windowManagerUp(env) {
  try {
    execFileSync('wmctrl', ['-m'], { env, stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// On a loaded machine openbox may take its time to answer, or exit at once: it is started again whenever
// it has gone, until it answers (a minute at most).
async function startWindowManager(env) {
  const until = Date.now() + 60_000;
  let wm = spawn('openbox', [], { env, stdio: 'ignore' });
  while (!windowManagerUp(env)) {
    if (Date.now() > until) {
      wm.kill();
      throw new Error('the window manager did not come up within a minute');
    }
    if (wm.exitCode !== null || wm.signalCode !== null) wm = spawn('openbox', [], { env, stdio: 'ignore' });
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return wm;
}

function startStandIn(title, env) {
  const child = spawn(STANDIN, ['--title', title], { env, stdio: ['ignore', 'pipe', 'ignore'], argv0: 'exefile.exe' });
  return new Promise((resolve, reject) => {
    let out = '';
    child.once('error', reject);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('ready')) resolve(child);
    });
  });
}

const skip = !existsSync(STANDIN) || !existsSync('/usr/bin/Xvfb') ? 'no stand-in client or Xvfb' : false;
let x, wm, clients = [], orvelle, browser, xenv;
if (!skip) {
  x = await startDisplay();
  xenv = { ...process.env, DISPLAY: x.display };
  wm = await startWindowManager(xenv);
  for (const name of ['甲', '乙', '丙']) clients.push(await startStandIn(`EVE - ${name}`, xenv));
  orvelle = await startOrvelle({ name: 'multibox', env: { DISPLAY: x.display } });
  browser = await launchBrowser();
}

after(async () => {
  await browser?.close();
  await orvelle?.stop();
  for (const c of clients) c.kill();
  wm?.kill();
  x?.process.kill();
});

async function openView() {
  const page = await browser.newPage();
  await page.goto(orvelle.url);
  await page.locator('.server-gate, .shell').first().waitFor({ timeout: 15_000 });
  if (await page.locator('.server-gate').count()) await page.locator('.gate-card[data-server="tranquility"]').click();
  await page.locator('.shell').waitFor({ timeout: 45_000 });
  await page.locator('.side-nav .nav-item', { hasText: '多开预览' }).click();
  await threeClientsListed(page);
  return page;
}

// What the display holds, for a wait that failed: its windows with their state, and the window manager's name.
function displayState() {
  const run = (file, args) => {
    try {
      return execFileSync(file, args, { env: xenv, encoding: 'utf8', timeout: 10_000 }).trim();
    } catch (error) {
      return `(${file} failed: ${error.message.split('\n')[0]})`;
    }
  };
  return [
    `window manager: ${run('wmctrl', ['-m']).split('\n')[0]}; openbox ${wm.exitCode === null && wm.signalCode === null ? 'running' : `ended (${wm.exitCode ?? wm.signalCode})`}`,
    `clients: ${clients.map((c) => (c.exitCode === null && c.signalCode === null ? 'running' : `ended (${c.exitCode ?? c.signalCode})`)).join(', ')}`,
    run('xwininfo', ['-root', '-children']),
  ].join('\n');
}

async function threeClientsListed(page) {
  try {
    await page.locator('.multibox .client').nth(2).waitFor({ timeout: 15_000 });
  } catch (error) {
    const shown = await page.locator('main').innerText().catch(() => '(no page)');
    throw new Error(`${error.message}\nthe page showed: ${shown.slice(0, 800)}\nthe display: ${displayState()}`);
  }
}

const card = (page, name) => page.locator('.multibox .client', { has: page.locator('.client-name', { hasText: name }) });
const frontTag = (page, name) => card(page, name).locator('.tag', { hasText: '前台' });

test('lists, switches, binds a key that switches, and minimises', { skip }, async () => {
  const page = await openView();
  assert.equal(await page.locator('.multibox .count b').textContent(), '3');
  const names = (await page.locator('.multibox .client-name').allTextContents()).map((t) => t.trim().slice(0, 1));
  assert.deepEqual([...names].sort(), ['丙', '乙', '甲']);
  await page.locator('.multibox .foot', { hasText: '在线角色：' }).waitFor();

  // Switching: the front tag moves to the chosen client.
  await card(page, '甲').locator('button', { hasText: '切换' }).click();
  await frontTag(page, '甲').waitFor({ timeout: 5_000 });
  assert.equal(await page.locator('.multibox .tag', { hasText: '前台' }).count(), 1);

  // Capture F9 for 乙: the row shows it and the save reports success.
  const row = page.locator('.multibox tr[data-row]', { hasText: '乙' });
  await row.locator('button', { hasText: '设置' }).click();
  await row.locator('button', { hasText: '按下按键…' }).waitFor();
  await page.keyboard.press('F9');
  await row.locator('.combo', { hasText: 'F9' }).waitFor({ timeout: 5_000 });
  await page.locator('.multibox .hint-live', { hasText: '快捷键已保存并生效。' }).waitFor({ timeout: 5_000 });
  assert.equal(await page.locator('.multibox .failures li').count(), 0);

  // The key, pressed on the display, brings 乙 to the front; a later poll shows it. Each step is waited for
  // by what it does, not by a time: the display's own active window first (the window manager is slow on a
  // loaded machine), then the page's poll. The save answers once the key is taken or after 0.8 s, whichever
  // comes first; on a loaded machine the key may be taken later, and a press before that goes to the
  // client in front and does nothing: it is pressed again until it has done its work.
  const active = () => {
    try {
      return execFileSync('xdotool', ['getactivewindow', 'getwindowname'], { env: xenv, encoding: 'utf8' }).trim();
    } catch {
      return '';
    }
  };
  const until = Date.now() + 60_000;
  let presses = 0;
  while (active() !== 'EVE - 乙' && Date.now() < until) {
    execFileSync('xdotool', ['key', 'F9'], { env: xenv });
    presses += 1;
    await waitFor(() => active() === 'EVE - 乙', 5_000).catch(() => {});
  }
  if (active() !== 'EVE - 乙') assert.fail(`F9, pressed ${presses} times, left ${active() || 'no window'} in front`);
  await frontTag(page, '乙').waitFor({ timeout: 60_000 });

  await card(page, '丙').locator('button', { hasText: '最小化' }).click();
  await card(page, '丙').locator('.tag', { hasText: '最小化' }).waitFor({ timeout: 6_000 });

  await page.screenshot({ path: artifactPath('multibox.png') });
  assert.deepEqual(page.errors, []);
});

// The previews' own windows on the display, by their class: [title, x, y] each.
function previewWindows() {
  let ids;
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--classname', '^OVLMultiboxThumb$'], { env: xenv, encoding: 'utf8' });
  } catch {
    return []; // xdotool answers 1 when it finds none
  }
  return ids.split('\n').filter(Boolean).map((id) => {
    const title = execFileSync('xdotool', ['getwindowname', id], { env: xenv, encoding: 'utf8' }).trim();
    const shell = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { env: xenv, encoding: 'utf8' });
    const at = Object.fromEntries(shell.split('\n').filter(Boolean).map((line) => line.split('=')));
    return [title, Number(at.X), Number(at.Y)];
  });
}

// Browser mode has no window of the program: the previews are windows of their own and need none.
test('the live previews open in browser mode, one per client, and close again', { skip }, async () => {
  const page = await openView();
  await page.locator('.multibox button', { hasText: '开启实时预览' }).click();
  await page.getByText('已开启实时预览：每个角色会浮出一个置顶预览窗（可拖动 / 缩放 / 点击切前台）。').waitFor({ timeout: 5_000 });
  let shown = [];
  await waitFor(() => (shown = previewWindows()).length === 3, 15_000);
  assert.deepEqual(shown.map(([title]) => title).sort(), ['EVE - 丙', 'EVE - 乙', 'EVE - 甲']);
  // Down the display's right edge: 1600 − 100 − 16.
  for (const [title, x, y] of shown) assert.ok(x === 1484 && y >= 60 && y < 1000, `${title} at ${x},${y}`);
  await page.screenshot({ path: artifactPath('multibox-previews.png') });

  await page.locator('.multibox button', { hasText: '关闭实时预览' }).click();
  await page.getByText('已关闭实时预览。').waitFor({ timeout: 5_000 });
  await waitFor(() => previewWindows().length === 0, 10_000);
  assert.deepEqual(page.errors, []);
});

test('a size below the bounds is shown clamped first, then sent as shown', { skip }, async () => {
  const page = await openView();
  await page.getByLabel('缩略图宽').fill('5');
  const apply = page.locator('.multibox button', { hasText: '应用到所有预览' });
  // The first press shows what the guard made of the entry and sends nothing; the next sends what it shows.
  await apply.click();
  await page.locator('.multibox [data-test="num-note"]', { hasText: '按 32 计算' }).waitFor({ timeout: 5_000 });
  assert.equal(await page.locator('.multibox .hint-live', { hasText: '已应用到所有预览' }).count(), 0);
  await apply.click();
  await page.locator('.multibox .hint-live', { hasText: '已应用到所有预览：32 × 30' }).waitFor({ timeout: 5_000 });
  assert.equal(await page.getByLabel('缩略图宽').inputValue(), '32');
  assert.deepEqual(page.errors, []);
});

test('the page keeps its text readable in the dark and the light theme', { skip }, async () => {
  const page = await openView();
  const failures = [];
  for (const theme of ['deep-space', 'daylight']) {
    await page.evaluate((id) => localStorage.setItem('orvelle.theme', id), theme);
    await page.reload();
    await threeClientsListed(page);
    await page.waitForTimeout(250);
    await page.evaluate(AXE_SOURCE);
    const result = await page.evaluate(() =>
      // eslint-disable-next-line no-undef
      axe.run(document.querySelector('.multibox'), { runOnly: { type: 'rule', values: ['color-contrast'] } }),
    );
    for (const v of result.violations)
      for (const node of v.nodes) failures.push(`${theme}: ${node.target.join(' ')} ${node.any[0]?.data?.contrastRatio}`);
    await page.screenshot({ path: artifactPath(`multibox-${theme}.png`) });
  }
  assert.deepEqual(failures, []);
});
