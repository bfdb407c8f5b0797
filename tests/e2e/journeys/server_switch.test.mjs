// A new user's server switches in Chromium against the program in serve mode, on a fresh browser profile:
// among the three servers from every route, while the fitting page is not built yet (its engine held back),
// after it was drawn out of sight while the program was idle, and after a visit to it. Every switch goes
// through with no page error, is remembered, and the frame and the view show the new server.
import assert from 'node:assert/strict';
import { artifactPath, enterServer, fitRehearsed, launchBrowser, startMarketJourney, test } from '../harness.mjs';

const LABELS = { serenity: '晨曦', dawn: '曙光', tranquility: '宁静' };
const ORDER = ['serenity', 'tranquility', 'dawn'];
// Each route and what shows once its view has drawn.
const ROUTES = [
  { path: '/home', root: '.home .tabs' },
  { path: '/query', root: '.query' },
  { path: '/appraisal', root: '.appraisal' },
  { path: '/manufacturing', root: '.mfg' },
  { path: '/planetary', root: '.planetary' },
  { path: '/trading', root: '.trading' },
  { path: '/warehouse', root: '.warehouse' },
  { path: '/lp', root: '.lp' },
  { path: '/eve-settings', root: '.eve-settings' },
  { path: '/multibox', root: '.multibox' },
];
const FIT = { path: '/fit', root: '.fit-view' };
// The commands a view sends when the server changes under it, where it reloads anything of its own.
const RELOADS = {
  '/home': /^get_home_dashboard$/,
  '/manufacturing': /./,
  '/planetary': /./,
  '/warehouse': /./,
};
// The frame's own commands around a switch: they do not show that the view reloaded.
const FRAME_COMMANDS = new Set(['switch_server', 'cache_stats', 'get_server_status', 'get_server_statuses', 'get_current_server',
  'list_server_profiles', 'preload_server_prices', 'get_home_dashboard', 'get_inventory_import_state']);

const { orvelle } = await startMarketJourney('server_switch', { prices: () => null });

function serverStore(page, expr) {
  return page.evaluate(`(() => {
    const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('server');
    return ${expr};
  })()`);
}

// Every command the page sends, in order, with its arguments.
function recordCommands(page) {
  const sent = [];
  page.on('request', (request) => {
    const { pathname } = new URL(request.url());
    if (!pathname.startsWith('/ipc/')) return;
    let args = {};
    try {
      args = JSON.parse(request.postData() ?? '{}');
    } catch {
      // kept without its arguments
    }
    sent.push({ name: decodeURIComponent(pathname.slice('/ipc/'.length)), args });
  });
  return sent;
}

async function show(page, route) {
  await page.evaluate((path) => {
    window.location.hash = `#${path}`;
  }, route.path);
  await page.locator(route.root).first().waitFor({ timeout: 30_000 });
}

// Switches to the next server from where the page stands: by the home page's tab there, as a player does,
// and elsewhere through the store operation that tab calls. Then waits for the state it checks.
async function switchNext(page, route, sent, phase) {
  const from = await serverStore(page, 'store.currentId');
  const to = ORDER[(ORDER.indexOf(from) + 1) % ORDER.length];
  const at = `${phase} ${route.path} ${from}→${to}`;
  const before = sent.length;
  const revision = await serverStore(page, 'store.revision');
  if (route.path === '/home') {
    await page.locator(`.home .tab[data-server="${to}"]`).click();
  } else {
    assert.equal(await serverStore(page, `store.switchTo('${to}')`), true, `${at}: ${await serverStore(page, 'store.lastError')}`);
  }
  await page.waitForFunction(
    ([id, rev]) => {
      const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('server');
      // A failed switch ends the wait too, so its error is what the test reports.
      return !store.switching && (store.lastError !== '' || (store.currentId === id && store.revision > rev));
    },
    [to, revision],
    { timeout: 30_000 },
  );
  assert.equal(await serverStore(page, 'store.lastError'), '', at);
  assert.equal(await page.evaluate(() => localStorage.getItem('orvelle.server')), to, at);
  await page.locator('.server-chip .server-label', { hasText: LABELS[to] }).waitFor({ timeout: 15_000 });
  await page.locator('.status-bar', { hasText: `服务器：${LABELS[to]}` }).waitFor({ timeout: 15_000 });
  await page.locator(route.root).first().waitFor({ timeout: 15_000 });
  // The view reloaded for the new server, where it reloads anything.
  const wanted = RELOADS[route.path];
  if (wanted) {
    const deadline = Date.now() + 15_000;
    const reloaded = () =>
      sent.slice(before).some((c) => wanted.test(c.name) && (route.path === '/home' ? c.args.serverId === to : !FRAME_COMMANDS.has(c.name)));
    while (!reloaded() && Date.now() < deadline) await page.waitForTimeout(100);
    assert.ok(reloaded(), `${at}: the view sent nothing after the switch: ${sent.slice(before).map((c) => c.name).join(', ')}`);
  }
  if (route.path === '/home') await page.locator(`.home .tab.active[data-server="${to}"]`).waitFor({ timeout: 15_000 });
  if (route.path === '/fit') {
    // The page shows the new server's own fit, as stored.
    const name = await page.evaluate((id) => JSON.parse(localStorage.getItem('orvelle.fit.docs') ?? '{}')[id]?.name, to);
    assert.ok(name, `${at}: no fit stored for ${to}`);
    await page.waitForFunction((n) => document.querySelector('.fit-name')?.value === n, name, { timeout: 15_000 });
  }
  assert.deepEqual(page.errors, [], at);
  return to;
}

async function roundOfRoutes(page, routes, sent, phase) {
  for (const route of routes) {
    await show(page, route);
    await switchNext(page, route, sent, phase);
  }
}

const rehearsed = (page) => page.evaluate(() => performance.getEntriesByName('fit:rehearsed').length > 0);

test('a new user switches among the three servers from every route, before and after the fitting page is built and after a visit to it', { timeout: 600_000 }, async () => {
  // A profile of its own: nothing remembered, no fit stored.
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    const sent = recordCommands(page);
    // The engine is held back, so the fitting page cannot be built out of sight before the first round is over.
    let release;
    const held = new Promise((done) => {
      release = done;
    });
    await page.route('**/sde/zav_dogma_engine_bg.wasm', async (route) => {
      await held;
      await route.continue();
    });

    await enterServer(page, orvelle, 'serenity');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvelle.fit.docs')), null);

    await roundOfRoutes(page, ROUTES, sent, 'before the page is built');
    assert.equal(await rehearsed(page), false, 'the fitting page was built while its engine was held back');
    await page.screenshot({ path: artifactPath('server_switch-before.png') });

    release();
    await fitRehearsed(page);
    // Drawn out of sight for the server it was on; the others have no fit yet.
    const built = Object.keys(JSON.parse(await page.evaluate(() => localStorage.getItem('orvelle.fit.docs'))));
    assert.equal(built.length, 1, built.join(', '));
    await roundOfRoutes(page, ROUTES, sent, 'after the page was built');
    await page.screenshot({ path: artifactPath('server_switch-after-built.png') });

    await show(page, FIT);
    await page.waitForFunction(() => document.querySelector('[data-key="ehp"] .fit-key__value')?.textContent !== '—', null, { timeout: 30_000 });
    await switchNext(page, FIT, sent, 'on the fitting page');
    await roundOfRoutes(page, [...ROUTES, FIT], sent, 'after a visit');
    await page.screenshot({ path: artifactPath('server_switch-after-visit.png') });

    // A reload comes back on the last server chosen.
    const last = await serverStore(page, 'store.currentId');
    await page.reload();
    await page.locator('.shell').waitFor({ timeout: 45_000 });
    await page.locator('.server-chip .server-label', { hasText: LABELS[last] }).waitFor({ timeout: 15_000 });
    assert.deepEqual(page.errors, []);
  } finally {
    await browser.close();
  }
});

test('the first switch of a new user right after the page was built out of sight goes to each server', { timeout: 300_000 }, async () => {
  for (const to of ['tranquility', 'dawn']) {
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      await enterServer(page, orvelle, 'serenity');
      await fitRehearsed(page);
      await page.locator(`.home .tab[data-server="${to}"]`).click();
      await page.waitForFunction(
        (id) => {
          const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('server');
          return !store.switching && (store.lastError !== '' || store.currentId === id);
        },
        to,
        { timeout: 30_000 },
      );
      assert.equal(await serverStore(page, 'store.lastError'), '', to);
      await page.locator('.server-chip .server-label', { hasText: LABELS[to] }).waitFor({ timeout: 30_000 });
      await page.waitForFunction((id) => localStorage.getItem('orvelle.server') === id, to, { timeout: 15_000 });
      await page.locator(`.home .tab.active[data-server="${to}"]`).waitFor({ timeout: 15_000 });
      await page.reload();
      await page.locator('.server-chip .server-label', { hasText: LABELS[to] }).waitFor({ timeout: 45_000 });
      assert.deepEqual(page.errors, [], to);
    } finally {
      await browser.close();
    }
  }
});
