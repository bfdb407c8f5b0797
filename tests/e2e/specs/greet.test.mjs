import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, launchBrowser, startOrvelle } from '../harness.mjs';

const GREETING = 'Hello, Orvelle! Orvelle backend is online.';

let orvelle;
let browser;

before(async () => {
  orvelle = await startOrvelle({ name: 'greet' });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await orvelle?.stop();
});

test('the home view shows the back end greeting and drops the key from the address', async () => {
  const page = await browser.newPage();
  await page.goto(orvelle.url);
  const answer = page.locator('#greet-answer');
  await answer.filter({ hasText: GREETING }).waitFor({ timeout: 15_000 });
  await page.screenshot({ path: artifactPath('greet.png') });

  assert.equal(await answer.textContent(), GREETING);
  assert.equal(await answer.evaluate((el) => el.classList.contains('error')), false);
  const address = new URL(page.url());
  assert.equal(address.hash, '#/');
  assert.ok(!page.url().includes(orvelle.key), `the key is still in ${page.url()}`);
  assert.deepEqual(page.errors, []);

  // The key moved to session storage, so a reload of the same tab still reaches the back end.
  await page.reload();
  await answer.filter({ hasText: GREETING }).waitFor({ timeout: 15_000 });
  assert.deepEqual(page.errors, []);
});

test('a wrong key is refused and the refusal is shown', async () => {
  const page = await browser.newPage();
  await page.goto(`${orvelle.origin}/#key=${encodeURIComponent(`wrong-${orvelle.key}`)}`);
  const answer = page.locator('#greet-answer.error');
  await answer.waitFor({ timeout: 15_000 });
  assert.equal(await answer.textContent(), '调用失败：HTTP 403');
});
