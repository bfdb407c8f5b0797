// The frame in Chromium against the program in serve mode: server picker, switching, status, navigation and
// the settings dialog. The game API's status endpoint is a mock server on 127.0.0.1.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { gzipSync } from 'node:zlib';
import { artifactPath, ipcCommand, launchBrowser, startOrvelle, test } from '../harness.mjs';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Players the mock reports, by the datasource the status probe names.
const PLAYERS = { serenity: 23456, infinity: 7890, tranquility: 31000 };

function startStatusMock() {
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname + url.search);
    const players = PLAYERS[url.searchParams.get('datasource')];
    if (url.pathname !== '/latest/status/' || players === undefined) {
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end('{"error":"not found"}');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ players, server_version: '2891234', start_time: '2024-12-13T11:00:00Z' }));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ base: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() });
    });
  });
}

const mock = await startStatusMock();
const orvelle = await startOrvelle({
  name: 'frame',
  env: { OVL_ESI_BASE_URL: mock.base, OVL_ESI_CN_BASE_URL: mock.base },
});
const browser = await launchBrowser();

after(async () => {
  await browser?.close();
  await orvelle?.stop();
  mock.close();
});

const command = (name, args) => ipcCommand(orvelle, name, args);

// A page on a clean local storage: the first load takes the key out of the address, the reload starts over.
async function freshPage() {
  const page = await browser.newPage();
  await page.goto(orvelle.url);
  // The start must finish first: it writes the remembered server once its switch is through.
  await page.locator('.server-gate, .shell').first().waitFor({ timeout: 15_000 });
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  return page;
}

function serverStore(page, expr) {
  return page.evaluate(`(() => {
    const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('server');
    return ${expr};
  })()`);
}

// Reported, not asserted: the numbers depend on the machine and its load.
async function reportPaint(page, label) {
  const paint = await page.evaluate(() =>
    Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, Math.round(e.startTime)])),
  );
  console.log(`[perf] ${label}: first paint ${paint['first-paint']} ms, first contentful paint ${paint['first-contentful-paint']} ms after navigation`);
}

async function gzippedSize(path) {
  const res = await fetch(`${orvelle.origin}/${path.replace(/^\.\//, '')}`, { headers: { 'Accept-Encoding': 'identity' } });
  return gzipSync(Buffer.from(await res.arrayBuffer()), { level: 9 }).length;
}

test('the frame loads in Chinese and shows the server picker, without the key in the address', async () => {
  const page = await browser.newPage();
  await page.goto(orvelle.url);
  await page.locator('.server-gate .gate-card').first().waitFor({ timeout: 15_000 });

  await reportPaint(page, 'first load of a fresh browser');
  const html = await (await fetch(`${orvelle.origin}/`)).text();
  const script = /<script type="module" crossorigin src="([^"]+)"/.exec(html)[1];
  const style = /<link rel="stylesheet" crossorigin href="([^"]+)"/.exec(html)[1];
  const [js, css] = await Promise.all([gzippedSize(script), gzippedSize(style)]);
  console.log(`[perf] main script ${(js / 1024).toFixed(1)} KB + style ${(css / 1024).toFixed(1)} KB gzipped = ${((js + css) / 1024).toFixed(1)} KB`);

  assert.equal(await page.locator('.gate-title').textContent(), '选择服务器');
  assert.deepEqual(await page.locator('.gate-card .gate-label').allTextContents(), ['晨曦', '曙光', '宁静']);
  assert.equal(new URL(page.url()).hash, '#/home');
  assert.ok(!page.url().includes(orvelle.key), `the key is still in ${page.url()}`);
  // The picker asks for the three statuses at once; each card ends with a status text.
  await page.waitForFunction(() => [...document.querySelectorAll('.gate-status-text')].every((el) => el.textContent !== '状态检测中…'), null, { timeout: 15_000 });
  await page.screenshot({ path: artifactPath('frame-picker.png') });

  // The key moved to session storage, so a reload of the same tab still reaches the back end.
  await page.reload();
  await page.waitForFunction(() => [...document.querySelectorAll('.gate-status-text')].every((el) => el.textContent !== '状态检测中…'), null, { timeout: 15_000 });
  await reportPaint(page, 'reload');
  const texts = await page.locator('.gate-status-text, .gate-error').allTextContents();
  assert.ok(texts.every((t) => !t.includes('HTTP 403')), texts.join(' / '));
  assert.deepEqual(page.errors, []);
});

test('a wrong key is refused and the picker says so', async () => {
  const page = await browser.newPage();
  await page.goto(`${orvelle.origin}/#key=${encodeURIComponent(`wrong-${orvelle.key}`)}`);
  const error = page.locator('.gate-error');
  await error.waitFor({ timeout: 15_000 });
  assert.equal(await error.textContent(), '⚠ 调用失败：HTTP 403');
  assert.deepEqual(page.errors, []);
});

test(
  'the picker switches the server, views see the revision rise, and the bars show its status',
  async () => {
    const page = await freshPage();
    const dawn = page.locator('.gate-card[data-server="dawn"]');
    await dawn.locator('.gate-status-text', { hasText: '在线 7,890 人' }).waitFor({ timeout: 15_000 });
    assert.equal(await serverStore(page, 'store.revision'), 0);

    await dawn.click();
    await page.locator('.shell').waitFor({ timeout: 45_000 });
    assert.equal(await page.locator('.server-chip .server-label').textContent(), '曙光');
    await page.locator('.status-chip', { hasText: '● 在线 7,890 人' }).waitFor({ timeout: 15_000 });
    assert.equal(await serverStore(page, 'store.revision'), 1);
    assert.equal(await page.evaluate(() => localStorage.getItem('orvelle.server')), 'dawn');
    assert.ok(mock.requests.includes('/latest/status/?datasource=infinity'), mock.requests.join(', '));
    assert.match(await page.locator('.status-bar').textContent(), /服务器：曙光.*缓存：0.*数据更新：实时.*v0\.36\.007/);
    // No site address is set here (the default): no 官网 button that would open nothing.
    assert.equal(await page.locator('.sub-bar button, .side-nav button', { hasText: '官网' }).count(), 0);
    await page.screenshot({ path: artifactPath('frame-shell.png') });

    // The home view switches through the same store operation.
    assert.equal(await serverStore(page, "store.switchTo('tranquility')"), true);
    await page.locator('.status-chip', { hasText: '● 在线 31,000 人' }).waitFor({ timeout: 15_000 });
    assert.equal(await page.locator('.server-chip .server-label').textContent(), '宁静');
    assert.equal(await serverStore(page, 'store.revision'), 2);

    // Navigation: the route's title and its page, remembered for the next start.
    await page.locator('.side-nav .nav-item', { hasText: '忠诚点价值' }).click();
    await page.locator('.route-title', { hasText: '忠诚点价值' }).waitFor();
    await page.locator('.lp h1', { hasText: 'LP 兑换分析' }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('orvelle.lastRoute')), '/lp');

    // The next start goes straight to the remembered server and route, without the picker. The address
    // changes behind the router's back, as a fresh start on the home page would find it.
    await page.evaluate(() => history.replaceState(null, '', '#/home'));
    await page.reload();
    await page.locator('.shell').waitFor({ timeout: 45_000 });
    assert.equal(await page.locator('.server-chip .server-label').textContent(), '宁静');
    assert.equal(new URL(page.url()).hash, '#/lp');
    assert.equal(await page.locator('.server-gate').count(), 0);
    assert.deepEqual(page.errors, []);
  },
);

test(
  'the settings dialog stores the close action in the back end',
  async () => {
    const page = await freshPage();
    await page.locator('.gate-card[data-server="serenity"]').click();
    await page.locator('.shell').waitFor({ timeout: 45_000 });

    await page.locator('.settings-button').click();
    const dialog = page.locator('.settings-dialog');
    await dialog.waitFor({ timeout: 15_000 });
    await dialog.locator('[data-close-action="tray"]').click();
    await dialog.locator('.close-note', { hasText: '已保存' }).waitFor();
    assert.deepEqual(await command('get_close_action'), { ok: true, value: 'tray' });

    // Closed and opened again, the dialog reads the stored choice back.
    await dialog.locator('.modal-x').click();
    await page.locator('.settings-button').click();
    await dialog.locator('[data-close-action="tray"].active').waitFor();
    await page.screenshot({ path: artifactPath('frame-settings.png') });

    await dialog.locator('[data-close-action=""]').click();
    await dialog.locator('.close-note', { hasText: '已保存' }).waitFor();
    assert.deepEqual(await command('get_close_action'), { ok: true, value: null });

    // Escape closes it and the focus goes back to the button that opened it.
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached', timeout: 5_000 });
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('settings-button')), true);
    assert.deepEqual(page.errors, []);
  },
);

// ---- colour contrast, as axe measures it, in every theme and at both window sizes ----

const THEMES = ['deep-space', 'daylight', 'night-navy', 'amber'];
const SIZES = [
  { width: 1500, height: 940 },
  { width: 1100, height: 700 },
];
const SETTINGS_TABS = ['general', 'appearance', 'profiles', 'kb', 'sync', 'about'];

// The only pairs allowed under the line: colours the program's description gives together. Each theme card is
// painted in its own theme's colours, so the daylight card's accent mark stands on its own background.
const PART_FIXED_PAIRS = [
  { name: '白昼航站主题卡片上的「✓ 使用中」（该主题的强调色在该主题的背景上）', text: '✓ 使用中', fg: '#0e8fa8', bg: '#eef2f6' },
];

async function contrastViolations(page) {
  await page.evaluate(AXE_SOURCE);
  const result = await page.evaluate(() =>
    // eslint-disable-next-line no-undef
    axe.run(document, { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] }),
  );
  const found = [];
  for (const violation of result.violations) {
    for (const node of violation.nodes) {
      const data = node.any[0]?.data ?? {};
      found.push({ target: node.target.join(' '), text: node.html, fg: data.fgColor, bg: data.bgColor, ratio: data.contrastRatio });
    }
  }
  const allowed = (v) => PART_FIXED_PAIRS.find((p) => v.fg === p.fg && v.bg === p.bg && v.text.includes(p.text));
  for (const v of found.filter(allowed)) console.log(`[contrast] allowed, the description gives it: ${allowed(v).name} (${v.ratio}:1)`);
  return found.filter((v) => !allowed(v));
}

test(
  'every screen of the frame keeps its text readable in every theme, at both window sizes',
  async () => {
    const page = await freshPage();
    const failures = [];
    const check = async (label) => {
      // Transitions and the star field settle before axe reads the colours.
      await page.waitForTimeout(250);
      for (const v of await contrastViolations(page)) failures.push(`${label}: ${v.target} ${v.fg} on ${v.bg} = ${v.ratio}`);
      await page.screenshot({ path: artifactPath(`contrast-${label}.png`) });
    };
    for (const theme of THEMES) {
      for (const size of SIZES) {
        await page.setViewportSize(size);
        const at = `${theme}-${size.width}x${size.height}`;
        await page.evaluate((id) => {
          localStorage.clear();
          localStorage.setItem('orvelle.theme', id);
        }, theme);
        await page.reload();
        await page.waitForFunction(() => [...document.querySelectorAll('.gate-status-text')].length === 3 &&
          [...document.querySelectorAll('.gate-status-text')].every((el) => el.textContent !== '状态检测中…'), null, { timeout: 15_000 });
        await check(`${at}-picker`);

        await page.locator('.gate-card[data-server="serenity"]').click();
        await page.locator('.status-chip', { hasText: '● 在线' }).waitFor({ timeout: 15_000 });
        await check(`${at}-frame`);

        await page.locator('.settings-button').click();
        const dialog = page.locator('.settings-dialog');
        await dialog.waitFor();
        for (const tab of SETTINGS_TABS) {
          await dialog.locator(`.tab[data-tab="${tab}"]`).click();
          await check(`${at}-settings-${tab}`);
        }
      }
    }
    assert.deepEqual(failures, []);
    assert.deepEqual(page.errors, []);
    // Each open page holds a stream of events, and Chromium keeps at most six connections to one host.
    await page.close();
  },
);

// The fonts Chromium really drew a node's text with, by family, as its developer tools report them.
async function fontsOf(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  await cdp.detach();
  return fonts.map((f) => f.familyName);
}

test(
  'the Inter choice draws latin text in the shipped Inter and leaves Chinese to the fallback',
  async () => {
    const page = await freshPage();
    await page.locator('.gate-card[data-server="serenity"]').click();
    await page.locator('.shell').waitFor({ timeout: 45_000 });
    // "首页" beside "Orvelle": a Chinese title with a latin subtitle.
    assert.ok(!(await fontsOf(page, '.subtitle')).includes('Inter'));

    await page.locator('.settings-button').click();
    const dialog = page.locator('.settings-dialog');
    await dialog.locator('.tab[data-tab="appearance"]').click();
    await dialog.locator('.segment', { hasText: 'Inter + 微软雅黑' }).click();
    await page.evaluate(() => document.fonts.ready);
    await page.waitForFunction(() => [...document.fonts].some((f) => f.family.replace(/['"]/g, '') === 'Inter' && f.status === 'loaded'));
    assert.deepEqual(await fontsOf(page, '.subtitle'), ['Inter']);
    const title = await fontsOf(page, '.route-title');
    assert.ok(!title.includes('Inter') && title.length > 0, `the Chinese title is drawn with ${title}`);
    assert.equal(await page.evaluate(() => localStorage.getItem('orvelle.fontFamily')), 'inter');
    await page.screenshot({ path: artifactPath('font-inter.png') });

    // The choice holds across a reload, from the page's first paint on.
    await page.reload();
    await page.locator('.shell').waitFor({ timeout: 45_000 });
    await page.evaluate(() => document.fonts.ready);
    assert.deepEqual(await fontsOf(page, '.subtitle'), ['Inter']);
    assert.deepEqual(page.errors, []);
    // Each open page holds a stream of events, and Chromium keeps at most six connections to one host.
    await page.close();
  },
);

// The page as the desktop window shows it: the shell's bridge object is there, so the window controls and the
// resize handles show. Their requests find no window behind the serve address and come to nothing.
async function windowLikePage() {
  const page = await browser.newPage();
  const key = decodeURIComponent(orvelle.key);
  await page.addInitScript(([base, k]) => {
    window.__ORVELLE__ = Object.freeze({ base, key: k });
  }, [orvelle.origin, key]);
  await page.goto(`${orvelle.origin}/`);
  await page.locator('.server-gate, .shell').first().waitFor({ timeout: 15_000 });
  await page.evaluate(() => localStorage.clear());
  return page;
}

const box = (page, selector) =>
  page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, bottom: r.bottom, right: r.right, middle: r.y + r.height / 2 };
  });

test(
  'the frame lines up: controls on the clock line, one divider line, dialogs over the handles, one dialog size',
  async () => {
    const page = await windowLikePage();
    for (const theme of ['deep-space', 'daylight']) {
      for (const size of SIZES) {
        const at = `${theme}-${size.width}x${size.height}`;
        await page.setViewportSize(size);
        await page.evaluate((id) => {
          localStorage.clear();
          localStorage.setItem('orvelle.theme', id);
        }, theme);
        await page.reload();
        await page.locator('.gate-card[data-server="serenity"]').click();
        await page.locator('.shell').waitFor({ timeout: 45_000 });

        // The window controls sit on the top bar's middle line, as the clock does.
        const bar = await box(page, '.top-bar');
        for (const selector of ['.window-controls .wc', '.clock']) {
          assert.ok(Math.abs((await box(page, selector)).middle - bar.middle) <= 1, `${at}: ${selector} is off the top bar's line`);
        }
        // The brand block's divider continues the top bar's, open and collapsed.
        assert.equal((await box(page, '.brand')).bottom, bar.bottom, `${at}: open navigation`);
        await page.locator('.side-nav .collapse').click();
        await page.locator('.side-nav.collapsed').waitFor();
        await page.waitForTimeout(250);
        assert.equal((await box(page, '.brand')).bottom, (await box(page, '.top-bar')).bottom, `${at}: collapsed navigation`);
        await page.screenshot({ path: artifactPath(`layout-${at}-collapsed.png`) });
        await page.locator('.side-nav .collapse').click();

        // The settings dialog keeps one size and place across its tabs.
        await page.locator('.settings-button').click();
        const dialog = page.locator('.settings-dialog');
        await dialog.waitFor();
        const sizes = new Set();
        for (const tab of SETTINGS_TABS) {
          await dialog.locator(`.tab[data-tab="${tab}"]`).click();
          const b = await box(page, '.settings-dialog');
          sizes.add(`${b.x},${b.y},${b.width},${b.height}`);
        }
        assert.equal(sizes.size, 1, `${at}: the dialog moved or changed size: ${[...sizes].join(' | ')}`);

        // The font choice keeps its own width, and the form controls take the theme's colour.
        await dialog.locator('.tab[data-tab="appearance"]').click();
        const fonts = await box(page, '.settings-dialog .pane .segments');
        const pane = await box(page, '.settings-dialog .pane');
        assert.ok(fonts.width < pane.width / 2, `${at}: the font choice stretches to ${fonts.width} of ${pane.width}`);
        const colours = await page.evaluate(() => {
          const probe = document.createElement('span');
          probe.style.color = 'var(--accent-fill)';
          document.body.append(probe);
          const fill = getComputedStyle(probe).color;
          probe.remove();
          return { fill, slider: getComputedStyle(document.querySelector('.settings-dialog input[type=range]')).accentColor };
        });
        assert.equal(colours.slider, colours.fill, `${at}: the slider`);
        await page.screenshot({ path: artifactPath(`layout-${at}-settings.png`) });

        // A click at the window's corners and edges while the dialog is open lands on its backdrop.
        const points = [
          [1, 1], [size.width - 2, size.height - 2], [1, size.height - 2], [size.width / 2, size.height - 2], [1, size.height / 2],
        ];
        const hits = await page.evaluate((list) => list.map(([x, y]) => document.elementFromPoint(x, y)?.className ?? ''), points);
        for (const [i, hit] of hits.entries()) assert.equal(hit, 'modal-mask', `${at}: at ${points[i]} the click goes to ${hit}`);
        await page.mouse.click(size.width - 2, size.height - 2);
        await dialog.waitFor({ state: 'detached' });
      }
    }
    assert.deepEqual(page.errors, []);
    // Each open page holds a stream of events, and Chromium keeps at most six connections to one host.
    await page.close();
  },
);

test(
  'in a browser the page shows no window controls, and a load asks for nothing that is not there',
  async () => {
    const page = await freshPage();
    const failed = [];
    page.on('response', (res) => {
      // A command's own error answers 400 by design; a missing file is what must not happen.
      if (res.status() === 404) failed.push(`${res.status()} ${new URL(res.url()).pathname}`);
    });
    await page.locator('.gate-card[data-server="serenity"]').click();
    await page.locator('.shell').waitFor({ timeout: 45_000 });
    await page.reload();
    await page.locator('.shell').waitFor({ timeout: 45_000 });
    // The browser asks for the icon on its own time, and the idle work starts 2.5 s after the first paint
    // (this program has no engine data: the fitting page's warm-up must ask for none); give both their time.
    await page.waitForTimeout(5000);
    assert.equal(await page.locator('.window-controls').count(), 0);
    assert.equal(await page.locator('.resize-handles').count(), 0);
    // The clock takes the place the controls would have needed.
    const bar = await box(page, '.top-bar');
    assert.ok(bar.right - (await box(page, '.clock')).right <= 24, 'the clock keeps room for controls that are not there');
    await page.screenshot({ path: artifactPath('browser-frame.png') });
    assert.deepEqual(failed, []);

    const icon = await fetch(`${orvelle.origin}/favicon.ico`);
    assert.equal(icon.status, 200);
    assert.equal(icon.headers.get('content-type'), 'image/x-icon');
    const bytes = Buffer.from(await icon.arrayBuffer());
    // An icon directory ("\0\0\1\0") with at least one picture.
    assert.deepEqual([...bytes.subarray(0, 4)], [0, 0, 1, 0]);
    assert.ok(bytes.readUInt16LE(4) >= 1);
    assert.deepEqual(page.errors, []);
    // Each open page holds a stream of events, and Chromium keeps at most six connections to one host.
    await page.close();
  },
);
