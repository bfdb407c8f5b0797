// The manufacturing page in Chromium against the program in serve mode with the fixture static data. The world
// mock on 127.0.0.1 answers the game API's industry paths (cost indices, systems, constellations, names) and
// the market's order pages, so the system search, the invention planner and the multi-project planner all run
// on the real back end.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, fixtureDatas, ipcCommand, launchBrowser, openShell, startOrvelle, pressConfirmed, test } from '../harness.mjs';
import { addMarketRoutes, json, startKillboard, startWorld, worldEnv } from '../mocks.mjs';

const SYSTEMS = {
  30000142: { name: 'Jita', security: 0.9459, constellation: 20000020, manufacturing: 0.0512, reaction: 0.01 },
  30002780: { name: 'Muvolailen', security: 0.6021, constellation: 20000020, manufacturing: 0.12, reaction: 0.02 },
  30001363: { name: 'Sobaseki', security: 0.7, constellation: 20000020, manufacturing: 0.04, reaction: 0.03 },
  // Rigs count by the security band as the game rounds it: 0.47 shows as 0.5 and is high security.
  30003068: { name: 'Mohgate', security: 0.47, constellation: 20000020, manufacturing: 0.03, reaction: 0.02 },
  30002537: { name: 'Lowmark', security: 0.3, constellation: 20000020, manufacturing: 0.03, reaction: 0.02 },
};
// Systems whose detail lookup fails (404) and whose names the API does not give: the page reads them from the
// program's own star map. Moh is in the cost-index list, Niarja is not: its index is unknown, never 0.
const MOH = 30000042;
const NIARJA = 30003504;
const LOOKUP_FAILS = { [MOH]: { manufacturing: 0.0151, reaction: 0.0032 }, [NIARJA]: null };
const names = { 20000020: 'Kimotoro', 10000002: 'The Forge' };
for (const [id, s] of Object.entries(SYSTEMS)) names[id] = s.name;

const world = await startWorld({ names });
addMarketRoutes(world);
world.route('GET', /^\/latest\/industry\/systems\/$/, (req, res) =>
  json(res, 200, [...Object.entries(SYSTEMS), ...Object.entries(LOOKUP_FAILS).filter(([, s]) => s)].map(([id, s]) => ({
    solar_system_id: Number(id),
    cost_indices: [
      { activity: 'manufacturing', cost_index: s.manufacturing },
      { activity: 'reaction', cost_index: s.reaction },
    ],
  }))),
);
// The game's adjusted prices of the Rifter's minerals: 32,000 × 4 + 6,000 × 10 + 2,500 × 60 + 500 × 137.51 =
// 406,755 ISK of estimated item value a run.
world.route('GET', /^\/latest\/markets\/prices\/$/, (req, res) =>
  json(res, 200, [[34, 4], [35, 10], [36, 60], [37, 137.51]].map(([type_id, adjusted_price]) => ({ type_id, adjusted_price }))),
);
world.route('GET', /^\/latest\/universe\/systems\/$/, (req, res) => json(res, 200, [...Object.keys(SYSTEMS), ...Object.keys(LOOKUP_FAILS)].map(Number)));
world.route('GET', /^\/latest\/universe\/systems\/\d+\/$/, (req, res, url) => {
  const s = SYSTEMS[url.pathname.split('/')[4]];
  return s ? json(res, 200, { security_status: s.security, constellation_id: s.constellation }) : json(res, 404, {});
});
world.route('GET', /^\/latest\/universe\/constellations\/\d+\/$/, (req, res) => json(res, 200, { region_id: 10000002 }));

const killboard = await startKillboard((req, res) => res.end());
const orvelle = await startOrvelle({ name: 'manufacturing', env: worldEnv(world, killboard), datas: fixtureDatas() });
const browser = await launchBrowser();
await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: orvelle.origin });

after(async () => {
  await browser?.close();
  await orvelle?.stop();
  world.close();
  killboard.close();
});

async function openManufacturing(page) {
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '制造业' }).click();
  await page.locator('[data-test="facility-chip"]').waitFor({ timeout: 15_000 });
}

test('production settings pick a searched system and a Raitaru, and the invention planner plans', async () => {
  const page = await browser.newPage();
  await openManufacturing(page);

  await page.locator('[data-test="mode-settings"]').click();
  await page.locator('[data-test="edit-settings"]').click();
  await page.locator('[data-test="settings-dialog"]').waitFor();
  await page.locator('[data-test="system-search"]').fill('muvo');
  await page.locator('[data-test="system-row"]', { hasText: 'Muvolailen' }).click({ timeout: 30_000 });
  await page.locator('[data-test="dialog-system"]', { hasText: '安全 0.6' }).waitFor({ timeout: 15_000 });
  assert.match(await page.locator('[data-test="dialog-system"]').textContent(), /Muvolailen.*The Forge \/ Kimotoro/);
  assert.equal(await page.locator('[data-test="dialog-index"]').textContent(), '12.000%');

  await page.locator('[data-test="facility-kind"]').selectOption('raitaru');
  await page.locator('[data-test="rig-te"]').selectOption('t2');
  assert.equal((await page.locator('[data-test="dialog-total"]').textContent()).trim(), '合计：材料 −1.00% / 时间 −35.40%');
  await page.screenshot({ path: artifactPath('manufacturing-dialog.png') });

  // The same Raitaru in a 0.47 system is high security (the game shows 0.5); at 0.3 (low) T1 rigs count 1.9 times:
  // material 1 − 0.99 × (1 − 0.038) = 4.76 %, time 1 − 0.85 × (1 − 0.38) = 47.30 %.
  const pickSystem = async (query, name, sec) => {
    await page.locator('[data-test="system-search"]').fill(query);
    await page.locator('[data-test="system-row"]', { hasText: name }).click({ timeout: 30_000 });
    await page.locator('[data-test="dialog-system"]', { hasText: `安全 ${sec}` }).waitFor({ timeout: 15_000 });
  };
  await pickSystem('mohg', 'Mohgate', '0.5');
  assert.match(await page.locator('[data-test="dialog-system"]').textContent(), /安全 0\.5（高安）/);
  assert.equal((await page.locator('[data-test="dialog-total"]').textContent()).trim(), '合计：材料 −1.00% / 时间 −35.40%');
  await pickSystem('lowm', 'Lowmark', '0.3');
  await page.locator('[data-test="rig-me"]').selectOption('t1');
  await page.locator('[data-test="rig-te"]').selectOption('t1');
  assert.equal((await page.locator('[data-test="dialog-total"]').textContent()).trim(), '合计：材料 −4.76% / 时间 −47.30%');
  assert.match(await page.locator('[data-test="dialog-rigs"]').textContent(), /材料 −3\.8% \/ 时间 −38%（低安 × 1\.9）/);
  // A reactor rig keeps its own low-security factor, 1.0: 2.4 %, not 2.4 × 1.9.
  await page.locator('[data-test="reaction-rig-me"]').selectOption('t2');
  assert.match(await page.locator('[data-test="dialog-reaction-total"]').textContent(), /反应材料合计 −2\.40%/);
  await page.screenshot({ path: artifactPath('manufacturing-dialog-lowsec.png') });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: artifactPath('manufacturing-dialog-lowsec-small.png') });
  await page.setViewportSize({ width: 1500, height: 940 });
  await page.locator('[data-test="reaction-rig-me"]').selectOption('none');
  await page.locator('[data-test="rig-me"]').selectOption('none');
  await page.locator('[data-test="rig-te"]').selectOption('t2');
  await pickSystem('muvo', 'Muvolailen', '0.6');
  assert.equal((await page.locator('[data-test="dialog-total"]').textContent()).trim(), '合计：材料 −1.00% / 时间 −35.40%');
  // No reaction runs in high security: a Tatara's T2 reactor rigs count nothing there, and the dialog says why.
  await page.locator('[data-test="reaction-facility-kind"]').selectOption('tatara');
  await page.locator('[data-test="reaction-rig-me"]').selectOption('t2');
  await page.locator('[data-test="reaction-rig-te"]').selectOption('t2');
  assert.equal((await page.locator('[data-test="dialog-reaction-total"]').textContent()).trim(), '反应材料合计 0.00% / 时间合计 −25.00%（反应不吃蓝图 ME/TE）');
  assert.match(await page.locator('[data-test="dialog-reaction-rigs"]').textContent(), /材料 0% \/ 时间 0%（高安 · 不能反应）/);
  assert.match(await page.locator('[data-test="dialog-reaction-barred"]').textContent(), /高安星系不能进行反应/);
  await page.locator('[data-test="dialog-reaction-barred"]').scrollIntoViewIfNeeded();
  await page.screenshot({ path: artifactPath('manufacturing-dialog-highsec-reaction.png') });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.locator('[data-test="dialog-reaction-barred"]').scrollIntoViewIfNeeded();
  await page.screenshot({ path: artifactPath('manufacturing-dialog-highsec-reaction-small.png') });
  await page.setViewportSize({ width: 1500, height: 940 });
  await page.locator('[data-test="done"]').click();
  assert.equal(await page.locator('[data-test="reaction-total"]').textContent(), '0.00% / −25.0%');
  assert.equal(await page.locator('[data-test="reaction-rig-modifier"]').textContent(), '高安不能反应');
  assert.match(await page.locator('[data-test="reaction-barred"]').textContent(), /高安星系不能进行反应/);
  await page.locator('[data-test="edit-settings"]').click();
  await page.locator('[data-test="settings-dialog"]').waitFor();
  await page.locator('[data-test="reaction-facility-kind"]').selectOption('npc');
  await page.locator('[data-test="reaction-rig-me"]').selectOption('none');
  await page.locator('[data-test="reaction-rig-te"]').selectOption('none');
  await page.locator('[data-test="done"]').click();

  assert.equal(await page.locator('[data-test="sys-name"]').textContent(), 'Muvolailen');
  assert.equal(await page.locator('[data-test="sys-sec"]').textContent(), '0.6（高安）');
  assert.equal(await page.locator('[data-test="rig-modifier"]').textContent(), '× 1.0');
  assert.equal(await page.locator('[data-test="sys-region"]').textContent(), 'The Forge / Kimotoro');
  assert.equal(await page.locator('[data-test="sys-index"]').textContent(), '12.000%');
  assert.match(await page.locator('[data-test="total-bonus"]').textContent(), /−1\.00% \/ −35\.4%/);
  await page.screenshot({ path: artifactPath('manufacturing-settings.png') });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: artifactPath('manufacturing-settings-small.png') });
  await page.setViewportSize({ width: 1500, height: 940 });

  await page.locator('[data-test="mode-plan"]').click();
  assert.match(await page.locator('[data-test="facility-warning"]').textContent(), /当前制造费用指数 12\.000%/);

  await page.locator('[data-test="mode-invention"]').click();
  await page.locator('[data-test="inv-cards"]').waitFor({ timeout: 30_000 });
  const opening = await page.locator('[data-test="inv-current"]').textContent();
  assert.match(opening, /（12005）/);
  assert.match(opening, /伊什塔级/, 'the opening product is named from its plan');
  await page.locator('[data-test="inv-search"]').fill('Damage Control');
  await page.locator('[data-test="inv-hits"] button').filter({ hasText: /II|损伤控制/ }).first().waitFor({ timeout: 15_000 });
  // Only what invention leads to: the tech-two module, no blueprint and no tech-one module.
  const invHits = await page.locator('[data-test="inv-hits"] button').allInnerTexts();
  assert.deepEqual(invHits.map((t) => t.trim()), ['损伤控制 II']);
  // Escape from a result gives the focus back to the search box; a press elsewhere closes the list.
  await page.locator('[data-test="inv-hits"] button').first().focus();
  await page.keyboard.press('Escape');
  await page.locator('[data-test="inv-hits"]').waitFor({ state: 'detached', timeout: 5_000 });
  assert.equal(await page.evaluate(() => document.activeElement?.dataset?.test ?? document.activeElement?.tagName), 'inv-search');
  await page.locator('[data-test="inv-search"]').fill('Damage Contro');
  await page.locator('[data-test="inv-hits"] button').first().waitFor({ timeout: 15_000 });
  await page.locator('[data-test="inv-cards"]').click();
  await page.locator('[data-test="inv-hits"]').waitFor({ state: 'detached', timeout: 5_000 });
  await page.locator('[data-test="inv-search"]').fill('Damage Control');
  const hit = page.locator('[data-test="inv-hits"] button').filter({ hasText: /Damage Control II|损伤控制 II/ }).first();
  await hit.waitFor({ timeout: 15_000 });
  await hit.click();
  await page.locator('[data-test="inv-current"]', { hasText: '（2048）' }).waitFor();
  await page.locator('[data-test="inv-run"]', { hasText: '计算规划' }).waitFor({ timeout: 30_000 });
  assert.ok(Number(await page.locator('[data-test="inv-bpcs"]').textContent()) >= 1);
  // An Attainment Decryptor on 28 runs: copies of 10 + 4 runs at ME 2 − 1 and TE 4 + 4, two of them.
  const chooseDecryptor = async (label) => {
    await page.locator('[data-test="inv-decryptor"]').click();
    await page.locator('.app-select-panel [role="option"]', { hasText: label }).click();
  };
  await chooseDecryptor('获取装置解码器（×1.8 · ME −1 · TE +4 · 流程 +4）');
  await page.locator('label', { hasText: '目标流程' }).locator('input').fill('28');
  await page.locator('[data-test="inv-run"]').click();
  await page.locator('[data-test="inv-copy"]', { hasText: 'ME 1 / TE 8 · 14 流程' }).waitFor({ timeout: 30_000 });
  assert.equal(await page.locator('[data-test="inv-bpcs"]').textContent(), '2');
  assert.match(await page.locator('[data-test="inv-cards"]').textContent(), /61\.20%技能 \+0% · 解密器 ×1\.8/);
  await page.screenshot({ path: artifactPath('manufacturing-invention-decryptor.png') });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: artifactPath('manufacturing-invention-decryptor-1100x700.png') });
  await page.setViewportSize({ width: 1500, height: 940 });
  await chooseDecryptor('无解密器');
  await page.locator('label', { hasText: '目标流程' }).locator('input').fill('10');
  await page.locator('[data-test="inv-run"]').click();
  await page.locator('[data-test="inv-copy"]', { hasText: 'ME 2 / TE 4 · 10 流程' }).waitFor({ timeout: 30_000 });
  // No character, no facility: nothing saved, and the blueprint's own time per run in the program's duration text.
  assert.equal(await page.locator('[data-test="inv-time-saving"]').textContent(), '0%');
  assert.match(await page.locator('[data-test="inv-run-time"]').textContent(), /^(\d+天)?(\d+时)?(\d+分)?(\d+秒)?$/);
  assert.notEqual(await page.locator('[data-test="inv-run-time"]').textContent(), '');
  assert.doesNotMatch(await page.locator('.inv').textContent(), /材料节省/);
  await page.screenshot({ path: artifactPath('manufacturing-invention.png') });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.locator('[data-test="inv-run-time"]').scrollIntoViewIfNeeded();
  await page.screenshot({ path: artifactPath('manufacturing-invention-1100x700.png') });

  // Numbers out of range are clamped where typed, said beside the field, and planned as the field shows them.
  const runs = page.locator('.inv-inputs label', { hasText: '目标流程' });
  await runs.locator('input').fill('1e20');
  await runs.locator('input').press('Tab');
  assert.equal(await runs.locator('input').inputValue(), '1000000');
  assert.match(await runs.locator('[data-test="num-note"]').textContent(), /^1e\+20 超过上限，按 1,000,000 计算/);
  const me = page.locator('.inv-inputs label', { hasText: '蓝图 ME' });
  await me.locator('input').fill('-1');
  await page.locator('[data-test="inv-run"]').click();
  assert.equal(await me.locator('input').inputValue(), '0');
  await page.locator('[data-test="inv-run"]', { hasText: '计算规划' }).waitFor({ timeout: 30_000 });
  assert.equal(await page.locator('.inv .error').count(), 0);
  assert.match(await page.locator('[data-test="inv-bpcs"]').textContent(), /^[\d,]+$/);
  await page.screenshot({ path: artifactPath('manufacturing-invention-clamped-1100x700.png') });
  await page.setViewportSize({ width: 1500, height: 940 });
  await page.screenshot({ path: artifactPath('manufacturing-invention-clamped-1500x940.png') });

  // A field changed above the cards marks them out of date, in words, until the plan is asked again.
  const stale = page.locator('[data-test="inv-stale"]');
  assert.equal(await stale.count(), 0);
  await runs.locator('input').fill('500');
  await runs.locator('input').press('Tab');
  await stale.waitFor({ timeout: 5_000 });
  assert.match(await stale.textContent(), /目标流程.*已修改.*计算规划/);
  assert.equal(await page.locator('[data-test="inv-results"].stale').count(), 1);
  await page.screenshot({ path: artifactPath('manufacturing-invention-stale.png') });
  await page.locator('[data-test="inv-run"]').click();
  await stale.waitFor({ state: 'detached', timeout: 30_000 });
  // Five thousand digits are typed, not left empty: the note says they were not read.
  await runs.locator('input').fill('9'.repeat(5000));
  await runs.locator('input').press('Tab');
  const longNote = await runs.locator('[data-test="num-note"]').textContent();
  assert.doesNotMatch(longNote, /未填写/);
  assert.match(longNote, /输入无效|超过上限/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the planner plans two products, splits lines, lists and copies purchases, and keeps its projects', async () => {
  const page = await browser.newPage();
  await openManufacturing(page);
  await page.locator('[data-test="mode-plan"]').click();

  for (const q of ['Rifter', 'Damage Control II']) {
    await page.locator('[data-test="plan-search"]').fill(q);
    await page.locator('[data-test="plan-search"]').press('Enter');
    await page.locator('[data-test="plan-hit"]').first().waitFor({ timeout: 15_000 });
    const exact = page.locator('[data-test="plan-hit"]').filter({ hasText: q === 'Rifter' ? /\b587\b/ : /\b2048\b/ });
    await exact.first().click();
    await page.locator('[data-test="plan-message"]', { hasText: '已加入「' }).waitFor();
  }
  assert.equal(await page.locator('[data-test="project-row"]').count(), 2);
  await page.locator('[data-test="project-qty"]').first().fill('3');

  const t0 = Date.now();
  await page.locator('[data-test="generate"]').click();
  await page.locator('[data-test="task-row"]').first().waitFor({ timeout: 60_000 });
  console.log(`[bench] planner click → task table: ${Date.now() - t0} ms (target < 500 ms)`);
  const msg = await page.locator('[data-test="plan-message"]').textContent();
  assert.match(msg, /制造规划完成：2 个已备料项目 · \d+ 道工序 · \d+ 种待采购材料/);
  assert.notEqual(await page.locator('[data-test="sum-build"]').textContent(), '—');
  assert.notEqual(await page.locator('[data-test="sum-build"]').textContent(), '0');
  // Surplus of whole runs stands apart from the income: revenue − cost, with the surplus after "余".
  assert.match(await page.locator('[data-test="sum-profit"]').textContent(), /收入 .+ − 材料 .+ · 余 .+（不计入收入）/);
  assert.ok((await page.locator('[data-test="task-row"]').count()) >= 2);
  await page.screenshot({ path: artifactPath('manufacturing-plan.png') });

  await page.locator('[data-test="auto-split"]').click();
  assert.match(await page.locator('[data-test="plan-message"]').textContent(), /自动分线完成：总工期 .+ · 共使用 \d+ 条线/);

  await page.locator('[data-test="tab-gantt"]').click();
  assert.ok((await page.locator('[data-test="gantt-row"]').count()) >= 1);

  await page.locator('[data-test="tab-buy"]').click();
  const buyRows = await page.locator('[data-test="buy-row"]').count();
  assert.ok(buyRows >= 1);
  const toBuy = Number((await page.locator('[data-test="tab-buy"]').textContent()).match(/\d+/)[0]);
  await page.locator('[data-test="copy-full"]').click();
  await page.locator('[data-test="plan-message"]', { hasText: `已复制 ${toBuy} 条采购材料` }).waitFor();
  await page.screenshot({ path: artifactPath('manufacturing-purchases.png') });

  await page.locator('[data-test="tab-detail"]').click();
  await page.locator('[data-test="detail-node"]').first().waitFor({ timeout: 30_000 });
  await page.screenshot({ path: artifactPath('manufacturing-detail.png') });
  // Three Rifters in Muvolailen (index 12 %) at a Raitaru (3 % off the index), no facility tax:
  // 1,220,265 × (0.12 × 0.97 + 0.04) = 190,849 ISK, at Tranquility's own sales tax and broker fee.
  await page.locator('[data-test="detail-project"]').selectOption('587');
  await page.locator('.detail .tabs button', { hasText: '利润' }).click();
  await page.locator('[data-test="detail-job-cost"]', { hasText: '19.08 万' }).waitFor({ timeout: 30_000 });
  assert.match(await page.locator('[data-test="detail-rates"]').textContent(), /销售税 7\.50% \/ 中介费 1\.00%.*估算物品价值 122\.03 万/);
  await page.locator('[data-test="detail-rates"]').scrollIntoViewIfNeeded();
  await page.screenshot({ path: artifactPath('manufacturing-detail-profit.png') });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.locator('[data-test="detail-rates"]').scrollIntoViewIfNeeded();
  await page.screenshot({ path: artifactPath('manufacturing-detail-profit-small.png') });
  await page.setViewportSize({ width: 1500, height: 940 });

  await page.reload();
  await page.locator('.shell').waitFor({ timeout: 45_000 });
  await page.locator('[data-test="project-row"]').first().waitFor({ timeout: 15_000 });
  assert.equal(await page.locator('[data-test="project-row"]').count(), 2);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('at 1100 × 700 the search list closes once a product is added and leaves the toolbar free', async () => {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1100, height: 700 });
  await openManufacturing(page);
  await page.locator('[data-test="mode-plan"]').click();
  if ((await page.locator('[data-test="project-row"]').count()) > 0) await pressConfirmed(page, page.getByRole('button', { name: '清空', exact: true }));
  await page.locator('[data-test="plan-search"]').fill('Damage Control');
  await page.locator('[data-test="plan-search"]').press('Enter');
  await page.locator('[data-test="plan-hit"]').first().waitFor({ timeout: 15_000 });
  // Only what a plan can make: the two modules, not their blueprints.
  const planHits = await page.locator('[data-test="plan-hit"]').allInnerTexts();
  assert.equal(planHits.length, 2, planHits.join(' | '));
  for (const text of planHits) assert.doesNotMatch(text, /Blueprint|蓝图/);
  await page.screenshot({ path: artifactPath('manufacturing-search-open-1100x700.png') });
  await page.locator('[data-test="plan-hit"]').filter({ hasText: /\b2048\b/ }).first().click();
  await page.locator('[data-test="plan-message"]', { hasText: '已加入「' }).waitFor();
  await page.locator('[data-test="plan-hits"]').waitFor({ state: 'detached' });
  // What lies at the middle of 生成制造规划 is the button itself, not a list above it.
  const onTop = await page.locator('[data-test="generate"]').evaluate((b) => {
    const r = b.getBoundingClientRect();
    return b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
  });
  assert.ok(onTop, '生成制造规划 is not covered');
  await page.screenshot({ path: artifactPath('manufacturing-search-closed-1100x700.png') });
  await pressConfirmed(page, page.getByRole('button', { name: '清空', exact: true }));
  assert.deepEqual(page.errors, []);
  await page.close();
});

async function planProjects(page, list) {
  await page.locator('[data-test="mode-plan"]').click();
  if ((await page.locator('[data-test="project-row"]').count()) > 0) await pressConfirmed(page, page.getByRole('button', { name: '清空', exact: true }));
  for (const [query, typeId] of list) {
    await page.locator('[data-test="plan-search"]').fill(query);
    await page.locator('[data-test="plan-search"]').press('Enter');
    const hit = page.locator('[data-test="plan-hit"]').filter({ hasText: new RegExp(`\\b${typeId}\\b`) });
    await hit.first().click({ timeout: 15_000 });
    await page.locator('[data-test="plan-message"]', { hasText: '已加入「' }).waitFor();
  }
  for (const [i, [, , qty]] of list.entries()) await page.locator('[data-test="project-qty"]').nth(i).fill(String(qty));
  await page.locator('[data-test="generate"]').click();
  await page.locator('[data-test="plan-message"]', { hasText: '制造规划完成' }).waitFor({ timeout: 60_000 });
  await page.locator('[data-test="tab-detail"]').click();
}

test('the project detail bills runs of the product, not the target times the units a run yields', async () => {
  const page = await browser.newPage();
  await openManufacturing(page);
  // [search, type id, target, units per run]
  const cases = [
    ['EMP S', 185, 300, 100],
    ['Starship Tech', 11478, 100, 100],
    ['Nitrogen Fuel Block', 4051, 40, 40],
    ['Crystalline Carbonide', 16670, 10000, 10000],
    ['Rifter', 587, 3, 1],
  ];
  await planProjects(page, cases);
  for (const [name, typeId, target] of cases) {
    await page.locator('[data-test="detail-project"]').selectOption(String(typeId));
    // The panel answers for the newly chosen project; until then it still shows the previous one.
    const need = page.locator('[data-test="detail-node"]').first().locator('td').nth(1);
    // Counts are shown grouped, as everywhere in the app.
    const shown = target.toLocaleString('en-US');
    try {
      await need.filter({ hasText: new RegExp(`^${shown}$`) }).waitFor({ timeout: 30_000 });
    } catch {
      assert.equal(await need.textContent(), shown, name);
    }
    if (typeId === 185) {
      await page.locator('[data-test="detail-panel"]').scrollIntoViewIfNeeded();
      await page.screenshot({ path: artifactPath('manufacturing-detail-charges.png') });
    }
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the project detail of a Damage Control II counts material types and shows each once per level', async () => {
  const page = await browser.newPage();
  await openManufacturing(page);
  await planProjects(page, [['Damage Control II', 2048, 1]]);
  await page.locator('[data-test="detail-kinds"]').waitFor({ timeout: 30_000 });
  // 168 places in the tree, 30 types bought.
  assert.equal(await page.locator('[data-test="detail-kinds"]').textContent(), '30');
  assert.match(await page.locator('[data-test="detail-cost-note"]').textContent(), /先合并全部项目的需求再整批取整.*按需求比例分摊/);
  assert.match(await page.locator('[data-test="detail-share-note"]').textContent(), /按各项目的需求比例分摊/);
  const groups = page.locator('.detail .group');
  assert.ok((await groups.count()) >= 3);
  let rows = 0;
  for (let i = 0; i < (await groups.count()); i += 1) {
    const names = await groups.nth(i).locator('[data-test="detail-node"] td:first-child').allTextContents();
    assert.equal(new Set(names).size, names.length, `each material once in group ${i}: ${names.join(' / ')}`);
    rows += names.length;
  }
  console.log(`[detail] Damage Control II: ${rows} rows in ${await groups.count()} levels`);
  const product = page.locator('.detail .group').first().locator('[data-test="detail-node"]').first();
  assert.equal(await product.locator('td').nth(3).textContent(), '—', 'the product is built, not bought');
  await page.locator('[data-test="detail-kinds"]').scrollIntoViewIfNeeded();
  await page.screenshot({ path: artifactPath('manufacturing-detail-levels.png') });
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Last: it leaves the settings in Niarja and a plan of one Rifter.
test('production settings with the system lookup failing take the star map, keep an unknown index unknown and show one name', async () => {
  const page = await browser.newPage();
  await openManufacturing(page);
  await page.locator('[data-test="facility-chip"]').click();
  await page.locator('[data-test="settings-dialog"]').waitFor();
  // The defaults name Jita 吉他; the server's lookup names it Jita, and from then on the page says Jita everywhere.
  await pressConfirmed(page, page.locator('[data-test="reset"]'));
  await page.locator('[data-test="dialog-system"]', { hasText: '安全 0.9' }).waitFor({ timeout: 15_000 });
  assert.match(await page.locator('[data-test="dialog-system"]').textContent(), /Jita/);
  await page.locator('[data-test="done"]').click();
  await page.locator('[data-test="facility-chip"]', { hasText: 'Jita' }).waitFor({ timeout: 15_000 });
  assert.doesNotMatch(await page.locator('[data-test="facility-chip"]').textContent(), /吉他/);
  // The market choice names Jita as the chip does; an NPC station saves no time, so a task says 0.0%, no sign.
  await page.locator('[data-test="mode-plan"]').click();
  assert.equal((await page.locator('.market .app-select .value').textContent()).trim(), 'Jita');
  if ((await page.locator('[data-test="project-row"]').count()) === 0) {
    await page.locator('[data-test="plan-search"]').fill('Rifter');
    await page.locator('[data-test="plan-search"]').press('Enter');
    await page.locator('[data-test="plan-hit"]').filter({ hasText: /\b587\b/ }).first().click({ timeout: 15_000 });
  }
  await page.locator('[data-test="generate"]', { hasText: '生成制造规划' }).click();
  await page.locator('[data-test="task-row"]').first().waitFor({ timeout: 60_000 });
  for (const text of await page.locator('[data-test="task-facility-time"]').allTextContents()) assert.equal(text, '时间 0.0%');
  await page.screenshot({ path: artifactPath('manufacturing-one-name-npc.png') });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: artifactPath('manufacturing-one-name-npc-1100x700.png') });
  await page.setViewportSize({ width: 1500, height: 940 });
  await page.locator('[data-test="mode-settings"]').click();

  await page.locator('[data-test="facility-chip"]').click();
  const pickById = async (id) => {
    await page.locator('[data-test="system-search"]').fill(String(id));
    await page.locator('[data-test="system-row"]', { hasText: `#${id}` }).first().click({ timeout: 30_000 });
  };
  // Moh: the details answer 404, the names nothing; the star map has it at 0.47, which the game shows as 0.5.
  await pickById(MOH);
  await page.locator('[data-test="dialog-system"]', { hasText: 'Moh' }).waitFor({ timeout: 15_000 });
  const moh = await page.locator('[data-test="dialog-system"]').textContent();
  assert.match(moh, /Moh\s*安全 0\.5（高安）/);
  assert.match(moh, /Derelik \/ Sazdih/);
  assert.doesNotMatch(moh, /System 30000042|0\.00/);
  assert.equal(await page.locator('[data-test="dialog-index"]').textContent(), '1.510%');

  // Niarja: no details, no name, and absent from the cost-index list.
  await pickById(NIARJA);
  await page.locator('[data-test="dialog-system"]', { hasText: 'Niarja' }).waitFor({ timeout: 15_000 });
  assert.match(await page.locator('[data-test="dialog-system"]').textContent(), /Niarja\s*安全 -1\.0（00 \/ 虫洞）.*Pochven \/ Krai Svarog/);
  assert.equal(await page.locator('[data-test="dialog-index"]').textContent(), '未计入');
  // A Tatara (reaction time × 0.75) with T2 reactor rigs in null security: the rigs' own factor 1.1, so
  // material 2.4 × 1.1 = 2.64 % and time 1 − 0.75 × (1 − 0.24 × 1.1) = 44.80 %.
  await page.locator('select', { has: page.locator('option[value="tatara"]') }).last().selectOption('tatara');
  await page.locator('[data-test="reaction-rig-me"]').selectOption('t2');
  await page.locator('[data-test="reaction-rig-te"]').selectOption('t2');
  assert.equal((await page.locator('[data-test="dialog-reaction-total"]').textContent()).trim(), '反应材料合计 −2.64% / 时间合计 −44.80%（反应不吃蓝图 ME/TE）');
  assert.match(await page.locator('[data-test="dialog-reaction-rigs"]').textContent(), /材料 −2\.64% \/ 时间 −26\.4%（00 \/ 虫洞 × 1\.1）/);
  await page.screenshot({ path: artifactPath('manufacturing-dialog-lookup-failed.png') });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: artifactPath('manufacturing-dialog-lookup-failed-small.png') });
  await page.setViewportSize({ width: 1500, height: 940 });
  await page.locator('[data-test="done"]').click();

  assert.match(await page.locator('[data-test="facility-chip"]').textContent(), /Niarja/);
  await page.locator('[data-test="mode-settings"]').click();
  assert.equal(await page.locator('[data-test="sys-name"]').textContent(), 'Niarja');
  assert.equal(await page.locator('[data-test="sys-sec"]').textContent(), '-1.0（00 / 虫洞）');
  assert.equal(await page.locator('[data-test="sys-region"]').textContent(), 'Pochven / Krai Svarog');
  assert.equal(await page.locator('[data-test="sys-index"]').textContent(), '未计入');
  assert.equal(await page.locator('[data-test="reaction-total"]').textContent(), '−2.64% / −44.8%');
  assert.equal(await page.locator('[data-test="reaction-rig-modifier"]').textContent(), '× 1.1');
  await page.screenshot({ path: artifactPath('manufacturing-settings-lookup-failed.png') });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: artifactPath('manufacturing-settings-lookup-failed-small.png') });
  await page.setViewportSize({ width: 1500, height: 940 });

  // With the index unknown, the project's job cost is not counted as known.
  await planProjects(page, [['Rifter', 587, 1, 1]]);
  await page.locator('[data-test="detail-project"]').selectOption('587');
  await page.locator('.detail .tabs button', { hasText: '利润' }).click();
  await page.locator('[data-test="detail-job-cost"]', { hasText: '未计入' }).waitFor({ timeout: 30_000 });

  // The command says the same: security from the star map, every index null.
  const answer = await ipcCommand(orvelle, 'get_industry_system', { serverId: 'tranquility', systemId: NIARJA });
  assert.ok(answer.ok, JSON.stringify(answer.value));
  const info = answer.value;
  assert.equal(info.name, 'Niarja');
  assert.equal(info.security, -1);
  assert.equal(info.manufacturing, null);
  assert.equal(info.reaction, null);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Leaving the settings never keeps a figure the guard changed unseen: Escape drops the entry being typed, a
// click outside first shows the correction, and a selection dragged out of the dialog closes nothing.
test('leaving production settings by Escape or a click outside keeps no figure the player did not see', async () => {
  const page = await browser.newPage();
  await openManufacturing(page);
  const open = async () => {
    await page.locator('[data-test="facility-chip"]').click();
    await page.locator('[data-test="settings-dialog"]').waitFor();
  };
  const tax = page.locator('[data-test="settings-dialog"] label', { hasText: '建筑税 %' }).locator('input');
  await open();
  const before = await tax.inputValue();
  await tax.fill('200');
  await tax.press('Escape');
  await page.locator('[data-test="settings-dialog"]').waitFor({ state: 'detached' });
  await open();
  assert.equal(await tax.inputValue(), before, 'Escape dropped the entry');

  // A press inside, dragged out and let go over the mask: a selection, not a click outside.
  const box = await page.locator('[data-test="settings-dialog"]').boundingBox();
  await page.mouse.move(box.x + 40, box.y + 20);
  await page.mouse.down();
  await page.mouse.move(5, 5, { steps: 5 });
  await page.mouse.up();
  await page.locator('[data-test="settings-dialog"]').waitFor();

  await tax.fill('300');
  await page.mouse.click(5, 5);
  await page.locator('[data-test="settings-dialog"] [data-test="num-note"]', { hasText: '300 超过上限，按 50 计算' }).waitFor();
  assert.equal(await tax.inputValue(), '50');
  await page.mouse.click(5, 5);
  await page.locator('[data-test="settings-dialog"]').waitFor({ state: 'detached' });
  await open();
  assert.equal(await tax.inputValue(), '50', 'what the note said is what was kept');
  await tax.fill(before);
  await page.locator('[data-test="done"]').click();
  await page.locator('[data-test="settings-dialog"]').waitFor({ state: 'detached' });
  assert.deepEqual(page.errors, []);
  await page.close();
});
