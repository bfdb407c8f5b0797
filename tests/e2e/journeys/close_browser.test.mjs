// Closing in browser mode: the page has no window of the program to hide, so the close dialog's 继续运行 asks
// nothing of the program and stores nothing, 退出程序 ends it, and the settings say what closing does here.
import assert from 'node:assert/strict';
import { artifactPath, ipcCommand, openShell, startMarketJourney, test } from '../harness.mjs';

const { orvelle, browser } = await startMarketJourney('close-browser', {});

const BROWSER_HINT =
  '浏览器模式没有程序窗口和托盘图标：关闭本页面不会退出程序，它在后台照常运行，在启动它的终端按 Ctrl+C 即可退出。这里的选择只对桌面窗口生效。';

// The commands the page sends from now on, by name.
function recordCommands(page) {
  const sent = [];
  page.on('request', (request) => {
    const path = new URL(request.url()).pathname;
    if (path.startsWith('/ipc/')) sent.push(decodeURIComponent(path.slice('/ipc/'.length)));
  });
  return sent;
}

// The event arrives as every event of the program does in a browser, through the page's one delivery point.
async function askToClose(page) {
  await page.evaluate(() => window.__orvelleEmit('close-requested', null));
  await page.locator('.close-dialog').waitFor({ timeout: 5_000 });
}

test('继续运行 keeps the program running without a command; the settings say what browser mode does', async () => {
  for (const [width, height] of [[1500, 940], [1100, 700]]) {
    const page = await browser.newPage();
    await page.setViewportSize({ width, height });
    await openShell(page, orvelle);
    const sent = recordCommands(page);

    await askToClose(page);
    const option = page.locator('.close-dialog [data-action="tray"]');
    assert.equal((await option.locator('strong').textContent()).trim(), '继续运行');
    assert.equal(await page.locator('.close-dialog input[type=checkbox]').count(), 0);
    await page.screenshot({ path: artifactPath(`close-browser-dialog-${width}.png`) });
    await option.click();
    await page.locator('.close-dialog').waitFor({ state: 'detached', timeout: 5_000 });
    await page.waitForTimeout(300);
    assert.deepEqual(sent.filter((name) => ['hide_main_window', 'set_close_action', 'quit_app'].includes(name)), []);
    assert.deepEqual(await ipcCommand(orvelle, 'get_close_action'), { ok: true, value: null });

    await page.locator('.settings-button').click();
    const hint = page.locator('.close-hint');
    await hint.filter({ hasText: '浏览器模式' }).waitFor({ timeout: 5_000 });
    assert.equal((await hint.textContent()).trim(), BROWSER_HINT);
    await page.screenshot({ path: artifactPath(`close-browser-settings-${width}.png`) });
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('退出程序 ends the program, storing no choice', async () => {
  const page = await browser.newPage();
  await openShell(page, orvelle);
  const sent = recordCommands(page);
  await askToClose(page);
  const ended = new Promise((resolve) => orvelle.process.once('exit', (code) => resolve(code)));
  await page.locator('.close-dialog [data-action="exit"]').click();
  assert.equal(await ended, 0);
  assert.deepEqual(sent.filter((name) => name !== 'quit_app' && name.includes('close')), []);
  assert.ok(sent.includes('quit_app'));
});
