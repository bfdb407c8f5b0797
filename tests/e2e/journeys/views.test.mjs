// Every view at both window sizes and in all four themes: axe-core's rules on each, a look at the layout a
// player sees (no table header on two lines, no word broken over lines, nothing cut off sideways) and a kept
// picture of each. The market mock prices everything, the warehouse holds a few items and the killboard lists
// a handful of kills, so the tables are filled as in daily use.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  animationsOver,
  artifactPath,
  axeFaults,
  enterServer,
  fixtureDatas,
  ipcCommand,
  launchBrowser,
  startOrvelle,
  THEMES,
  focusRingFaults,
  WINDOW_SIZES,
} from '../harness.mjs';
import { addMarketRoutes, json, nowSec, rfc3339, startKillboard, startWorld, worldEnv } from '../mocks.mjs';
import { characterRecord, planetRecord } from '../planetary_records.mjs';

// The route of each view, its entry in the side navigation, its root element and what shows once it has drawn.
const VIEWS = [
  { path: '/home', nav: '首页', root: '.home', ready: '.home .kill-row' },
  { path: '/query', nav: '查询', root: '.query', ready: '.query' },
  { path: '/fit', nav: '舰船模拟', root: '.fit-view', ready: '.fit-view' },
  { path: '/appraisal', nav: '估价与精炼', root: '.appraisal', ready: '.appraisal' },
  { path: '/manufacturing', nav: '制造业', root: '.mfg', ready: '.mfg' },
  { path: '/planetary', nav: '行星工业', root: '.planetary', ready: '.planetary' },
  { path: '/trading', nav: '贸易业', root: '.trading', ready: '[data-test="head-line"]', text: /有价 11 项/ },
  { path: '/warehouse', nav: '仓库', root: '.warehouse', ready: '.warehouse' },
  { path: '/lp', nav: '忠诚点价值', root: '.lp', ready: '.lp' },
  { path: '/eve-settings', nav: '角色配置管理', root: '.eve-settings', ready: '.eve-settings .backup' },
  { path: '/multibox', nav: '多开预览', root: '.multibox', ready: '.multibox' },
];

const JITA = 30000142;
const world = await startWorld();
addMarketRoutes(world);
const t0 = nowSec();
const kill = (id, ago) => ({
  killmail_id: id,
  killmail_time: rfc3339(t0 - ago),
  solar_system_id: JITA,
  victim: { character_id: 2114000001, corporation_id: 1000009, ship_type_id: 587, damage_taken: 900,
            items: [{ item_type_id: 34, quantity_dropped: 2, quantity_destroyed: 1, flag: 27 }] },
  attackers: [1, 2, 3].map((n) => ({ character_id: 2119000000 + n, corporation_id: 1000009, ship_type_id: 587, weapon_type_id: 34, damage_done: 300, final_blow: n === 1 })),
  zkb: { totalValue: 1e6 * id, droppedValue: 0, destroyedValue: 1e6 * id, hash: 'x' },
});
const kills = [1, 2, 3, 4, 5, 6].map((i) => kill(i, 60 * i));
world.route('GET', /^\/api\/kills\/regionID\/10000002\/pastSeconds\/3600\/$/, (req, res) => json(res, 200, kills));
world.route('GET', /^\/api\/killID\/(\d+)\/$/, (req, res, url) => json(res, 200, kills.filter((k) => k.killmail_id === Number(url.pathname.split('/')[3]))));
// More ratting systems than the panel shows at once.
world.route('GET', /^\/latest\/universe\/system_kills\/$/, (req, res) =>
  json(res, 200, [30000142, 30002187, 30000144, 30002659, 30002510, 30000139, 30002053].map((id, i) => ({ system_id: id, ship_kills: i, pod_kills: 0, npc_kills: 100 - i }))),
);
const killboard = await startKillboard((req, res) => res.end());

// A game settings folder with one profile; its backups are made below, one of them near 1 MB.
const local = mkdtempSync(join(tmpdir(), 'orvelle-e2e-local-'));
const profile = join(local, 'CCP', 'EVE', 'c_tq', 'settings_Default');
mkdirSync(profile, { recursive: true });
writeFileSync(join(profile, 'core_char_90000001.dat'), 'x'.repeat(1_043_968));
writeFileSync(join(profile, 'core_user_5.dat'), 'account');

const orvelle = await startOrvelle({ name: 'views', env: { ...worldEnv(world, killboard), LOCALAPPDATA: local }, datas: fixtureDatas() });
const browser = await launchBrowser();
after(async () => {
  await browser?.close();
  await orvelle?.stop();
  world.close();
  killboard.close();
  rmSync(local, { recursive: true, force: true });
});

// A warehouse with a few items, a person who owns two planets and three backups of the game settings, as both
// tests see them: the views are checked with what a player keeps in them.
const stored = await ipcCommand(orvelle, 'import_inventory', { text: '三钛合金\t1000\n氮燃料块\t40\n类晶体胶矿\t12', mode: 'sync' });
assert.ok(stored.ok, JSON.stringify(stored.value));
const owner = await ipcCommand(orvelle, 'upsert_character', { character: characterRecord('甲号', 4) });
assert.ok(owner.ok, JSON.stringify(owner.value));
for (const [name, type, product] of [['甲号 - 行星1', 'Barren', 2867], ['甲号 - 行星2', 'Gas', 3645]]) {
  const planet = await ipcCommand(orvelle, 'upsert_planet', { planet: planetRecord(owner.value, name, type, product) });
  assert.ok(planet.ok, JSON.stringify(planet.value));
}
for (let i = 0; i < 3; i += 1) {
  const backup = await ipcCommand(orvelle, 'eve_settings_backup', { instance: 'c_tq', profile: 'Default' });
  assert.ok(backup.ok, JSON.stringify(backup.value));
}

// Layout faults a player sees: a table header drawn on more than one line, a word (a run without spaces or
// punctuation, such as a Chinese item name, a number or a button label) broken over lines, and the content
// scrolling sideways.
async function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const content = document.querySelector('.content');
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const lines = (node) => {
      const range = document.createRange();
      range.selectNodeContents(node);
      return new Set([...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0).map((r) => Math.round(r.top))).size;
    };
    const name = (el) => el.tagName.toLowerCase() + (typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : '');
    for (const th of content.querySelectorAll('th')) {
      if (shown(th) && th.textContent.trim() && lines(th) > 1) faults.push(`header on ${lines(th)} lines: ${name(th)} "${th.textContent.trim()}"`);
    }
    const walker = document.createTreeWalker(content, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      if (text.length < 2 || text.length > 12 || /[\s，。、；：！？（）,;:!?()·—/]/.test(text) || !shown(node.parentElement)) continue;
      if (node.parentElement.closest('textarea, pre')) continue;
      if (lines(node) > 1) faults.push(`word broken over ${lines(node)} lines: ${name(node.parentElement)} "${text}"`);
    }
    if (content.scrollWidth > content.clientWidth + 1) faults.push(`content scrolls sideways: ${content.scrollWidth} > ${content.clientWidth}`);
    return [...new Set(faults)];
  });
}

// Animations that change what a row looks like while they run, and where they run: the home page marks its
// newest kills.
const HELD = { '/home': [{ name: 'flash', selector: '.kill-row.flash > td' }] };

// Starts the animation again where it runs (it may have ended before the view was found ready) and pauses it
// at its first frame; answers how many there were.
async function holdAnimation(page, { name, selector }) {
  return page.evaluate(({ name: n, selector: where }) => {
    for (const el of document.querySelectorAll(where)) {
      el.style.animation = 'none';
      void el.offsetWidth;
      el.style.animation = '';
    }
    // A view's scoped style sheet gives its keyframes a suffix of its own.
    const found = document.getAnimations().filter((a) => a.animationName.replace(/-[0-9a-f]{8}$/, '') === n);
    for (const a of found) {
      a.pause();
      a.currentTime = 0;
    }
    return found.length;
  }, { name, selector });
}

// What a view keeps behind a click, where the rules apply as well: the killmail detail on the home page,
// the trading view's other tabs and the appraisal's result. Each step may fill a field first, clicks, waits
// for what it shows, and may close it again.
const tab = (label) => ({ open: `.trading .tabs button:text-is("${label}")` });
const STEPS = {
  '/home': [{ name: 'killmail', open: '.kill-row button', ready: '.km-table.attackers', close: '.km-dialog .close' }],
  '/trading': [
    { name: 'advice', ...tab('倒货推荐'), ready: '[data-test="advice-flips"] .acard' },
    { name: 'chart', ...tab('走势图'), ready: '.price-chart' },
    { name: 'buy', ...tab('采购核价'), ready: '.trading .main' },
    { name: 'clear', ...tab('清仓助手'), ready: '[data-test="clear-rows"] tbody tr' },
    { name: 'flip', ...tab('倒货'), ready: '[data-test="flip-rows"] tbody tr' },
  ],
  // The quote and the reprocessing of a paste with a contract's blueprint copy and a line it cannot read.
  '/appraisal': [
    { name: 'paste', open: '[data-test="open-paste"]', ready: '[data-test="paste"]' },
    {
      name: 'quote',
      fill: ['[data-test="paste"]', '三钛合金\t1000\n氮燃料块\t40\nRifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 10 - Material Level: 10 - Productivity Level: 20\n3 x Rifter'],
      open: '[data-test="parse"]',
      ready: '[data-test="contract-rows"] tbody tr',
    },
    { name: 'reprocess', open: '[data-test="reprocess-tab"]', ready: '[data-test="detail-rows"] tbody tr' },
  ],
  '/query': [
    { name: 'minerals', open: '.query .tabbar button:text-is("基础矿物")', ready: '.query .tabbar button.active:text-is("基础矿物")' },
    { name: 'orders', open: '.query .tabbar button:text-is("全服订单")', ready: '.query .tabbar button.active:text-is("全服订单")' },
  ],
  '/manufacturing': ['settings', 'invention', 'plan'].map((mode) => ({
    name: mode,
    open: `[data-test="mode-${mode}"]`,
    ready: `[data-test="mode-${mode}"].active`,
  })),
  // The last tab opened is remembered, so the round ends on the first one.
  '/planetary': ['warehouse', 'characters', 'planner', 'layout', 'recipes', 'overview'].map((key) => ({
    name: key,
    open: `.planetary .tab[data-tab="${key}"]`,
    ready: `.planetary .tab.active[data-tab="${key}"]`,
  })),
};

test('every view keeps to the layout and accessibility rules in every theme at both window sizes', { timeout: 1_200_000 }, async () => {
  const page = await browser.newPage();
  await enterServer(page, orvelle);

  const failures = [];
  const check = async (at) => {
    // The star field and the first replies settle, and every animation that ends has ended: the state checked
    // is the one a player looks at, however long the machine took to get there.
    await page.waitForTimeout(500);
    await animationsOver(page);
    await page.screenshot({ path: artifactPath(`view-${at}.png`) });
    for (const f of await axeFaults(page)) failures.push(`${at}: ${f}`);
    for (const f of await layoutFaults(page)) failures.push(`${at}: ${f}`);
    for (const f of await focusRingFaults(page)) failures.push(`${at}: ${f}`);
  };
  // A state that only lasts an animation is held at its start, where it differs most from the settled page,
  // checked, and let go.
  const checkHeld = async (at, animation) => {
    const held = await holdAnimation(page, animation);
    if (held === 0) failures.push(`${at}: no ${animation.name} animation to hold`);
    for (const f of await axeFaults(page)) failures.push(`${at}: ${f}`);
    await page.screenshot({ path: artifactPath(`view-${at}.png`) });
    await page.evaluate((name) => document.getAnimations().filter((a) => a.animationName.replace(/-[0-9a-f]{8}$/, '') === name).forEach((a) => a.finish()), animation.name);
  };
  for (const theme of THEMES) {
    await page.evaluate((id) => localStorage.setItem('orvelle.theme', id), theme);
    for (const size of WINDOW_SIZES) {
      await page.setViewportSize(size);
      await page.reload();
      await page.locator('.shell').waitFor({ timeout: 30_000 });
      for (const view of VIEWS) {
        const at = `${theme}-${size.width}x${size.height}${view.path.replace('/', '-')}`;
        await page.evaluate((path) => {
          window.location.hash = `#${path}`;
        }, view.path);
        // A ready text waits for the market's answer, which a loaded machine delays well past a first paint.
        await page
          .locator(view.ready, view.text ? { hasText: view.text } : {})
          .first()
          .waitFor({ timeout: view.text ? 45_000 : 20_000 })
          .catch(async (error) => {
            // Said with what the view showed instead, so a run that failed tells why.
            const shown = await page.locator(view.root).first().innerText({ timeout: 2_000 }).catch(() => '(nothing)');
            throw new Error(`${at}: ${error.message.split('\n')[0]}; the view showed: ${shown.slice(0, 600)}`);
          });
        for (const animation of HELD[view.path] ?? []) await checkHeld(`${at}-${animation.name}`, animation);
        await check(at);
        for (const step of STEPS[view.path] ?? []) {
          if (step.fill) await page.locator(step.fill[0]).fill(step.fill[1]);
          await page.locator(step.open).first().click();
          await page.locator(step.ready).first().waitFor({ timeout: 15_000 });
          await check(`${at}-${step.name}`);
          if (step.close) await page.locator(step.close).click();
        }
      }
      await page.locator('.settings-button').click();
      await page.locator('.settings-dialog').waitFor();
      await check(`${theme}-${size.width}x${size.height}-settings`);
      await page.locator('.settings-dialog .modal-x').click();
    }
  }
  assert.deepEqual(failures, [], `\n${failures.join('\n')}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Reported, not asserted: a click in the side navigation until the view's first frame is painted, on views
// already opened once (their chunks loaded), at the larger size; the median of five rounds.
test('each view paints soon after its navigation click', { timeout: 600_000 }, async () => {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1500, height: 940 });
  // The browser remembers the server picked in the first test, so the shell may come without the picker.
  await page.goto(orvelle.url);
  await page.locator('.server-gate .gate-card, .shell').first().waitFor({ timeout: 30_000 });
  if (await page.locator('.server-gate').count()) await page.locator('.gate-card[data-server="tranquility"]').click();
  await page.locator('.shell').waitFor({ timeout: 30_000 });
  const times = new Map(VIEWS.map((v) => [v.path, []]));
  for (let round = 0; round < 6; round += 1) {
    for (const view of VIEWS) {
      const ms = await page.evaluate(
        ({ nav, root }) =>
          new Promise((resolve, reject) => {
            const item = [...document.querySelectorAll('.side-nav .nav-item')].find((el) => el.textContent.trim() === nav);
            if (!item) return reject(new Error(`no navigation item ${nav}`));
            const start = performance.now();
            item.click();
            const check = () => {
              if (document.querySelector(`.content ${root}`)) requestAnimationFrame(() => resolve(performance.now() - start));
              else requestAnimationFrame(check);
            };
            requestAnimationFrame(check);
          }),
        view,
      );
      if (round > 0) times.get(view.path).push(ms);
      // Painted is what is timed here: the view's priced state is the other test's concern.
      await page.locator(view.ready).first().waitFor({ timeout: 20_000 });
    }
  }
  for (const [path, list] of times) {
    const sorted = [...list].sort((a, b) => a - b);
    console.log(`[perf] navigation click to ${path} painted (warm, median of ${sorted.length}): ${sorted[sorted.length >> 1].toFixed(1)} ms`);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});
