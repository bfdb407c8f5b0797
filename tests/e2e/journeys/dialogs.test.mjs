// Every dialog of the program, and the server picker of a new profile, in the four themes at both window sizes:
// axe-core's rules on each state a player opens, each dialog named by the title it shows, and a kept picture of
// each. The browser page opens the settings and their tabs, the close dialog, the fitting page's ship picker and
// its other dialogs, the production settings, the warehouse import and the game settings copy; the desktop
// window's page (the shell's bridge and updater stood in for) opens the update dialog and its close dialog;
// 曙光 adds the fitting page's cloud dialog. The killmail dialog of the home page is the views journey's.
// In the first theme, at both sizes, each dialog is also opened from the keyboard: the focus goes in, Tab and
// Shift+Tab keep it in, and it comes back to the opener on Escape.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';
import {
  animationsOver,
  artifactPath,
  axeFaults,
  enterServer,
  fixtureDatas,
  ipcCommand,
  keyboardTrip,
  launchBrowser,
  openShell,
  startOrvelle,
  test,
  THEMES,
  focusRingFaults,
  WINDOW_SIZES,
} from '../harness.mjs';
import { addMarketRoutes, json, startKillboard, startWorld, worldEnv } from '../mocks.mjs';

// Two systems with industry indices, for the production settings' system search.
const SYSTEMS = {
  30000142: { name: 'Jita', security: 0.9459, manufacturing: 0.0512, reaction: 0.01 },
  30002780: { name: 'Muvolailen', security: 0.6021, manufacturing: 0.12, reaction: 0.02 },
};
const names = { 20000020: 'Kimotoro', 10000002: 'The Forge' };
for (const [id, s] of Object.entries(SYSTEMS)) names[id] = s.name;
const world = await startWorld({ names });
addMarketRoutes(world);
world.route('GET', /^\/latest\/industry\/systems\/$/, (req, res) =>
  json(res, 200, Object.entries(SYSTEMS).map(([id, s]) => ({
    solar_system_id: Number(id),
    cost_indices: [
      { activity: 'manufacturing', cost_index: s.manufacturing },
      { activity: 'reaction', cost_index: s.reaction },
    ],
  }))),
);
world.route('GET', /^\/latest\/universe\/systems\/$/, (req, res) => json(res, 200, Object.keys(SYSTEMS).map(Number)));
world.route('GET', /^\/latest\/universe\/systems\/\d+\/$/, (req, res, url) => {
  const s = SYSTEMS[url.pathname.split('/')[4]];
  return s ? json(res, 200, { security_status: s.security, constellation_id: 20000020 }) : json(res, 404, {});
});
world.route('GET', /^\/latest\/universe\/constellations\/\d+\/$/, (req, res) => json(res, 200, { region_id: 10000002 }));
const killboard = await startKillboard((req, res) => res.end());

// A game settings folder with one character's file, so the settings page has a row to copy from.
const local = mkdtempSync(join(tmpdir(), 'orvelle-e2e-local-'));
const profile = join(local, 'CCP', 'EVE', 'c_tq', 'settings_Default');
mkdirSync(profile, { recursive: true });
writeFileSync(join(profile, 'core_char_90000001.dat'), 'character');
writeFileSync(join(profile, 'core_user_5.dat'), 'account');

const orvelle = await startOrvelle({ name: 'dialogs', env: { ...worldEnv(world, killboard), LOCALAPPDATA: local }, datas: fixtureDatas() });
const browser = await launchBrowser();
after(async () => {
  await browser?.close();
  await orvelle?.stop();
  world.close();
  killboard.close();
  rmSync(local, { recursive: true, force: true });
});

const ROUNDS = THEMES.flatMap((theme) => WINDOW_SIZES.map((size) => ({ theme, size, at: `${theme}-${size.width}x${size.height}` })));
// The rounds that also go through each dialog with the keyboard alone.
const byKeys = (round) => round.theme === THEMES[0];

// A keyboard trip (see the harness) opened with Enter on the opener, its faults kept with the round's name.
async function keysTrip(page, failures, at, dialog, opener) {
  for (const f of await keyboardTrip(page, { dialog, opener, open: () => page.keyboard.press('Enter') })) failures.push(`${at}: ${f}`);
}

// The page in a round's theme and size, read from storage on the way in, once `ready` shows.
async function enterRound(page, { theme, size }, ready) {
  await page.evaluate((id) => localStorage.setItem('orvelle.theme', id), theme);
  await page.setViewportSize(size);
  await page.reload();
  await page.locator(ready).first().waitFor({ timeout: 45_000 });
}

// Every element a dialog mask holds must be a dialog named by text it shows: axe's own rule only sees the
// elements that say they are dialogs.
async function unnamedDialogs(page) {
  return page.evaluate(() => {
    const faults = [];
    for (const el of document.querySelectorAll('.modal-mask > *, .mask > *, .km-layer > *')) {
      const what = `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`;
      if (el.getAttribute('role') !== 'dialog' && el.getAttribute('role') !== 'alertdialog') {
        faults.push(`${what} is not a dialog`);
        continue;
      }
      const ids = (el.getAttribute('aria-labelledby') ?? '').split(/\s+/).filter(Boolean);
      const titles = ids.map((id) => document.getElementById(id));
      if (titles.some((t) => !t || !el.contains(t))) faults.push(`${what} is labelled by "${ids.join(' ')}", not by a title inside it`);
      const name = titles.map((t) => t?.textContent.trim() ?? '').join(' ').trim() || (el.getAttribute('aria-label') ?? '').trim();
      if (!name) faults.push(`${what} has no name`);
    }
    return faults;
  });
}

// Checks what shows: once every animation that ends has ended, the picture is kept and axe runs on the page.
function checker(page, failures, prefix) {
  return async (at) => {
    await animationsOver(page);
    await page.screenshot({ path: artifactPath(`${prefix}-${at}.png`) });
    for (const f of await axeFaults(page)) failures.push(`${at}: ${f}`);
    for (const f of await unnamedDialogs(page)) failures.push(`${at}: ${f}`);
    for (const f of await focusRingFaults(page)) failures.push(`${at}: ${f}`);
  };
}

async function showRoute(page, path, ready) {
  await page.evaluate((p) => {
    window.location.hash = `#${p}`;
  }, path);
  await page.locator(ready).first().waitFor({ timeout: 30_000 });
}

async function gone(page, selector) {
  await page.locator(selector).waitFor({ state: 'detached', timeout: 10_000 });
}

test('the server picker of a new profile is the main landmark and keeps to the rules in every theme at both sizes', { timeout: 600_000 }, async () => {
  const page = await browser.newPage();
  await page.goto(orvelle.url);
  await page.locator('.server-gate').waitFor({ timeout: 45_000 });
  const failures = [];
  const check = checker(page, failures, 'dialogs-gate');
  for (const round of ROUNDS) {
    await enterRound(page, round, '.server-gate .gate-card');
    // The picture is the one a player reads: every server's status has come.
    await page.waitForFunction(
      () => [...document.querySelectorAll('.gate-status-text')].every((el) => el.textContent.trim() !== '状态检测中…'),
      null,
      { timeout: 20_000 },
    );
    assert.equal(await page.locator('main').count(), 1);
    assert.equal((await page.locator('main .gate-title').textContent()).trim(), '选择服务器');
    await check(round.at);
  }
  assert.deepEqual(failures, [], `\n${failures.join('\n')}`);
  assert.equal(await page.evaluate(() => localStorage.getItem('orvelle.server')), null);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('every dialog of the browser page is named and keeps to the rules in every theme at both sizes', { timeout: 1_200_000 }, async () => {
  const page = await browser.newPage();
  await enterServer(page, orvelle);
  const failures = [];
  const check = checker(page, failures, 'dialogs');
  for (const round of ROUNDS) {
    const { at } = round;
    await enterRound(page, round, '.shell');

    // 设置, each of its tabs, and the two editors of 人物与设施.
    if (byKeys(round)) await keysTrip(page, failures, at, '.settings-dialog', page.locator('.settings-button'));
    await page.locator('.settings-button').click();
    await page.locator('.settings-dialog').waitFor();
    const tabs = await page.locator('.settings-dialog .tab').evaluateAll((els) => els.map((el) => el.dataset.tab));
    for (const id of ['general', 'appearance', 'profiles', 'kb', 'about']) assert.ok(tabs.includes(id), `no settings tab ${id} in ${tabs}`);
    for (const id of tabs) {
      await page.locator(`.settings-dialog .tab[data-tab="${id}"]`).click();
      await page.locator(`.settings-dialog .tab.active[data-tab="${id}"]`).waitFor();
      await check(`${at}-settings-${id}`);
      if (id === 'profiles') {
        await page.locator('.settings-dialog button', { hasText: '+ 新增人物' }).click();
        await page.locator('.settings-dialog button', { hasText: '+ 新增设施' }).click();
        await page.locator('.settings-dialog .editor').nth(1).waitFor();
        await check(`${at}-settings-profiles-editors`);
      }
    }
    await page.locator('.settings-dialog .modal-x').click();
    await gone(page, '.settings-dialog');

    // The close dialog, as the window's close button asks it.
    const askClose = () => page.evaluate(() => window.__orvelleEmit('close-requested', null));
    if (byKeys(round)) for (const f of await keyboardTrip(page, { dialog: '.close-dialog', open: askClose })) failures.push(`${at}: ${f}`);
    await askClose();
    await page.locator('.close-dialog').waitFor({ timeout: 5_000 });
    await check(`${at}-close`);
    await page.locator('.close-dialog .modal-x').click();
    await gone(page, '.close-dialog');

    // The fitting page: the ship picker with its ships, then each dialog of the head's buttons.
    await showRoute(page, '/fit', '.fit-tabs');
    await page.waitForFunction(() => document.querySelector('[data-key="ehp"] .fit-key__value')?.textContent !== '—', null, { timeout: 30_000 });
    if (byKeys(round)) await keysTrip(page, failures, at, '.ship-picker', page.locator('[data-test="ship-card"]'));
    await page.locator('[data-test="ship-card"]').click();
    await page.locator('.ship-picker [data-type-id]').first().waitFor({ timeout: 15_000 });
    await check(`${at}-fit-ship-picker`);
    await page.locator('[data-test="ship-picker-close"]').click();
    await gone(page, '.ship-picker');
    // 保存 first, so that 载入 has a fit to list.
    await page.locator('.fit-actions button:text-is("保存")').click();
    for (const [button, title] of [['技能', 'fit-skills-title'], ['承伤分布', 'fit-profile-title'], ['推荐配置', 'fit-presets-title'], ['载入', 'fit-load-title'], ['导入装配', 'fit-import-title']]) {
      if (byKeys(round)) await keysTrip(page, failures, at, `[role="dialog"][aria-labelledby="${title}"]`, page.locator(`.fit-actions button:text-is("${button}")`));
      await page.locator(`.fit-actions button:text-is("${button}")`).click();
      const dialog = page.locator(`[role="dialog"][aria-labelledby="${title}"]`);
      await dialog.waitFor({ timeout: 10_000 });
      await check(`${at}-${title.replace(/-title$/, '')}`);
      if (title === 'fit-skills-title') {
        // 导入 puts its own dialog in the place of this one: the focus goes along into it.
        const skillImport = '[role="dialog"][aria-labelledby="fit-skill-import-title"]';
        if (byKeys(round)) {
          const faults = await keyboardTrip(page, { dialog: skillImport, open: () => dialog.locator('button:text-is("导入")').click() });
          for (const f of faults) failures.push(`${at}: ${f}`);
          await page.locator(`.fit-actions button:text-is("${button}")`).click();
          await dialog.waitFor();
        }
        await dialog.locator('button:text-is("导入")').click();
        await page.locator(skillImport).waitFor();
        await check(`${at}-fit-skill-import`);
        await page.locator('[role="dialog"][aria-labelledby="fit-skill-import-title"] .modal-x').click();
      } else {
        await dialog.locator('.modal-x').click();
      }
      await gone(page, '.fit-view .modal-mask');
    }

    // 生产设置, and its system search list.
    await showRoute(page, '/manufacturing', '[data-test="facility-chip"]');
    if (byKeys(round)) await keysTrip(page, failures, at, '[data-test="settings-dialog"]', page.locator('[data-test="facility-chip"]'));
    await page.locator('[data-test="facility-chip"]').click();
    await page.locator('[data-test="settings-dialog"]').waitFor();
    await check(`${at}-production-settings`);
    await page.locator('[data-test="system-search"]').fill('Jita');
    await page.locator('[data-test="system-row"]', { hasText: 'Jita' }).waitFor({ timeout: 30_000 });
    await check(`${at}-production-settings-systems`);
    await page.keyboard.press('Escape');
    await page.locator('[data-test="system-popup"]').waitFor({ state: 'detached' });
    await page.locator('[data-test="done"]').click();
    await gone(page, '[data-test="settings-dialog"]');

    // The warehouse import, empty and with its preview.
    await showRoute(page, '/warehouse', '[data-test="open-import"]');
    if (byKeys(round)) await keysTrip(page, failures, at, '.import-dialog', page.locator('[data-test="open-import"]'));
    await page.locator('[data-test="open-import"]').click();
    await page.locator('.import-dialog [data-test="paste"]').waitFor();
    await check(`${at}-warehouse-import`);
    await page.locator('.import-dialog [data-test="paste"]').fill('三钛合金\t1000\nRifter Blueprint\t1\nNothing Such\t3');
    await page.locator('.import-dialog button', { hasText: '解析预览' }).click();
    await page.locator('.import-dialog .preview-table tbody tr').first().waitFor({ timeout: 15_000 });
    await check(`${at}-warehouse-import-preview`);
    await page.locator('.import-dialog .modal-x').click();
    await gone(page, '.import-dialog');

    // A confirmation is the page's own dialog: 清空物品's, answered 取消.
    const clear = page.locator('.warehouse button', { hasText: '清空物品' });
    if (byKeys(round)) await keysTrip(page, failures, at, '.ask-dialog', clear);
    await clear.click();
    await page.locator('.ask-dialog').waitFor({ timeout: 5_000 });
    await check(`${at}-confirmation`);
    await page.locator('.ask-dialog [data-answer="cancel"]').click();
    await gone(page, '.ask-dialog');

    // The game settings copy.
    await showRoute(page, '/eve-settings', '.eve-settings .files tbody tr');
    const copyTo = page.locator('.files tbody tr', { hasText: '90000001' }).locator('button', { hasText: '复制到…' });
    if (byKeys(round)) await keysTrip(page, failures, at, '.eve-settings .dialog', copyTo);
    await copyTo.click();
    await page.locator('.eve-settings .dialog').waitFor();
    await check(`${at}-eve-settings-copy`);
    await page.locator('.eve-settings .dialog button', { hasText: '关闭' }).click();
    await gone(page, '.eve-settings .dialog');
  }
  assert.deepEqual(failures, [], `\n${failures.join('\n')}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Every confirmation a player can meet, in the page as the desktop window shows it (its own window controls in
// the top bar), opened by Enter on its button: a question about what cannot be undone opens on 取消, so the
// same key pressed once more changes nothing; one that can be undone keeps 确定. Six Shift+Tabs and six Tabs
// stay inside; the rest of the page, window controls included, is inert while it asks; Escape leaves it with
// nothing done and the focus back on the button.
test('every confirmation opens on the answer that changes nothing when it cannot be undone, and keeps the keys inside', { timeout: 600_000 }, async () => {
  const page = await browser.newPage();
  await page.addInitScript((key) => {
    window.__ORVELLE__ = { base: '', key, updater: { check: async () => null, downloadAndInstall: () => new Promise(() => {}) } };
  }, encodeURIComponent(orvelle.key));
  await openShell(page, orvelle);
  assert.equal(await page.locator('.window-controls button').count() > 0, true, 'the window controls are not on the page');
  const command = async (name, args) => {
    const r = await ipcCommand(orvelle, name, args);
    assert.ok(r.ok, `${name}: ${JSON.stringify(r.value)}`);
    return r.value;
  };
  await command('import_inventory', { text: 'Tritanium\t100', mode: 'sync' });
  await command('upsert_character', {
    character: { id: 0, name: '确认号', skill_planetology: 1, skill_advanced_planetology: 0, skill_planetology_theory: 0, skill_command_center_upgrades: 1, skills_json: '{}', updated_at: 0 },
  });

  const failures = [];
  const QUESTIONS = [
    { name: '清空物品', route: '/warehouse', ready: '[data-test="item-rows"] tbody tr', opener: () => page.locator('.warehouse button', { hasText: '清空物品' }), irreversible: true },
    { name: '删除库存条目', route: '/warehouse', ready: '[data-test="item-rows"] tbody tr', opener: () => page.locator('[data-test="item-rows"] tbody tr button', { hasText: '删除' }).first(), irreversible: true },
    { name: '恢复常用', route: '/trading', ready: '[data-test="watch-list"] li', opener: () => page.locator('.trading button', { hasText: '恢复常用' }), irreversible: true },
    { name: '重置预览位置', route: '/multibox', ready: '.multibox', opener: () => page.locator('.multibox button', { hasText: '重置预览位置' }), irreversible: true },
    { name: '撤销上次导入', route: '/warehouse', ready: '[data-test="undo"]:not([disabled])', opener: () => page.locator('[data-test="undo"]'), irreversible: true },
    {
      name: '还原备份',
      route: '/eve-settings',
      ready: '.eve-settings .files tbody tr',
      prepare: async () => {
        if ((await page.locator('.backups .backup').count()) === 0) {
          await page.locator('.eve-settings button', { hasText: '备份此配置' }).click();
          await page.locator('.backups .backup').first().waitFor({ timeout: 15_000 });
        }
      },
      opener: () => page.locator('.backups .backup button', { hasText: '还原' }).first(),
      irreversible: false,
    },
    { name: '删除备份', route: '/eve-settings', ready: '.backups .backup', opener: () => page.locator('.backups .backup button', { hasText: '删除' }).first(), irreversible: true },
    {
      name: '删除角色',
      route: '/planetary',
      ready: '.planetary-view, [data-test="planetary-tabs"]',
      prepare: async () => {
        await page.locator('[role="tab"][data-tab="characters"]').click();
        await page.locator('[data-test="character-select"]').waitFor({ timeout: 15_000 });
        await page.waitForFunction(() => [...document.querySelectorAll('[data-test="character-select"] option')].some((o) => o.textContent.includes('确认号')), null, { timeout: 15_000 });
      },
      opener: () => page.locator('.characters-tab button', { hasText: '删除角色' }),
      irreversible: true,
    },
  ];
  const where = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      const box = document.querySelector('.ask-dialog');
      return {
        inside: Boolean(box?.contains(el)),
        answer: el?.dataset.answer ?? `${el?.tagName.toLowerCase()} "${(el?.textContent ?? '').trim().slice(0, 20)}"`,
        awake: [...document.querySelectorAll('.window-controls button, .side-nav .nav-item, .settings-button')].filter((b) => !b.closest('[inert]')).length,
      };
    });

  for (const q of QUESTIONS) {
    await showRoute(page, q.route, q.ready);
    await q.prepare?.();
    const opener = q.opener();
    await opener.waitFor({ timeout: 15_000 });
    await opener.focus();
    await page.keyboard.press('Enter');
    await page.locator('.ask-dialog').waitFor({ timeout: 10_000 });
    await page.waitForFunction(() => Boolean(document.querySelector('.ask-dialog')?.contains(document.activeElement)), null, { timeout: 5_000 }).catch(() => {});
    const message = await page.locator('.ask-message').textContent();
    const first = await where();
    const want = q.irreversible ? 'cancel' : 'ok';
    if (first.answer !== want) failures.push(`${q.name}: opens on ${first.answer}, not ${want}`);
    if (/不可撤销/.test(message) && first.answer !== 'cancel') failures.push(`${q.name}: says it cannot be undone yet opens on ${first.answer}`);
    if (first.awake) failures.push(`${q.name}: ${first.awake} controls outside the question still take the keys`);
    for (const key of ['Shift+Tab', 'Tab']) {
      for (let i = 1; i <= 6; i += 1) {
        await page.keyboard.press(key);
        const at = await where();
        if (!at.inside) {
          failures.push(`${q.name}: ${key} ×${i} leaves the question for ${at.answer}`);
          break;
        }
      }
    }
    await page.screenshot({ path: artifactPath(`dialogs-confirmation-${q.name}.png`) });
    await page.keyboard.press('Escape');
    await gone(page, '.ask-dialog');
    if (!(await opener.evaluate((el) => el === document.activeElement))) failures.push(`${q.name}: Escape leaves the focus on ${(await where()).answer}`);
    if ((await where()).awake === 0) failures.push(`${q.name}: the page stays inert after the question`);
  }
  // Nothing was done: the stock, the backup and the character are all still there.
  assert.equal((await command('get_item_inventory', { regionId: 10000002, withPrice: false })).item_count, 1);
  assert.ok((await command('list_characters', {})).some((c) => c.name === '确认号'));
  assert.deepEqual(failures, [], `\n${failures.join('\n')}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the desktop window\'s update and close dialogs are named and keep to the rules in every theme at both sizes', { timeout: 900_000 }, async () => {
  const page = await browser.newPage();
  // The desktop shell's bridge, here to the serve address: the shell hands its key over as it is and the
  // serve adapter decodes header values, so the key goes encoded. Its updater finds a new version.
  await page.addInitScript((key) => {
    window.__ORVELLE__ = {
      base: '',
      key,
      updater: {
        check: async () => ({ version: '0.37.1', body: '修复若干问题。\n改进制造页的显示。' }),
        downloadAndInstall: () => new Promise(() => {}),
      },
    };
  }, encodeURIComponent(orvelle.key));
  await openShell(page, orvelle);
  const failures = [];
  const check = checker(page, failures, 'dialogs-desktop');
  for (const round of ROUNDS) {
    const { at } = round;
    await enterRound(page, round, '.shell');
    // The update check runs a while after the window opens; it takes the focus as it shows.
    await page.locator('.update-dialog').waitFor({ timeout: 30_000 });
    await check(`${at}-update`);
    if (byKeys(round)) {
      const close = () => page.locator('.update-dialog button', { hasText: '稍后' }).click();
      for (const f of await keyboardTrip(page, { dialog: '.update-dialog', open: async () => {}, close })) failures.push(`${at}: ${f}`);
    } else {
      await page.locator('.update-dialog button', { hasText: '稍后' }).click();
    }
    await gone(page, '.update-dialog');

    await page.evaluate(() => window.__orvelleEmit('close-requested', null));
    await page.locator('.close-dialog input[type=checkbox]').waitFor({ timeout: 5_000 });
    await check(`${at}-close`);
    await page.locator('.close-dialog .modal-x').click();
    await gone(page, '.close-dialog');
  }
  assert.deepEqual(failures, [], `\n${failures.join('\n')}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the fitting page\'s cloud dialog on 曙光 is named and keeps to the rules in every theme at both sizes', { timeout: 900_000 }, async () => {
  const page = await browser.newPage();
  // The remembered server is 曙光 from the next load on; the shell's own start is over first, as it writes it.
  await openShell(page, orvelle);
  await page.evaluate(() => localStorage.setItem('orvelle.server', 'dawn'));
  const failures = [];
  const check = checker(page, failures, 'dialogs');
  for (const round of ROUNDS) {
    const { at } = round;
    await enterRound(page, round, '.shell');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvelle.server')), 'dawn');
    await showRoute(page, '/fit', '.fit-tabs');
    if (byKeys(round)) await keysTrip(page, failures, at, '[role="dialog"][aria-labelledby="fit-cloud-title"]', page.locator('.fit-actions button:text-is("云计算矩阵")'));
    await page.locator('.fit-actions button:text-is("云计算矩阵")').click();
    const cloud = page.locator('[role="dialog"][aria-labelledby="fit-cloud-title"]');
    await cloud.waitFor();
    // One bonus row; the fit may still hold the one added in an earlier round.
    if ((await cloud.locator('.fit-cloud').count()) === 0) await cloud.locator('button', { hasText: '+ 添加加成' }).click();
    await cloud.locator('.fit-cloud').first().waitFor();
    await check(`${at}-fit-cloud`);
    await page.locator('[role="dialog"][aria-labelledby="fit-cloud-title"] .modal-x').click();
    await gone(page, '.fit-view .modal-mask');
  }
  assert.deepEqual(failures, [], `\n${failures.join('\n')}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});
