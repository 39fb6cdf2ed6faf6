// Drives the settings screen against the real executable in browser mode
// (`halvern serve`): every change goes through the core, which normalises and
// stores it, and the screen shows what the core stored.
import assert from 'node:assert/strict';
import { setTimeout as delay } from 'node:timers/promises';
import { before, describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { useServedApp } from './fixture.mjs';
import { signInDemo, startServe } from './serve.mjs';

const TIMEOUT_MS = 20_000;
const SUBTITLE = 'Kept on this device; each change is saved as you make it.';
const SAVED_TEXT = 'Saved on this device.';

/** Polls until `read` returns `expected`, then fails with the last value seen. */
async function eventually(read, expected, what) {
  const deadline = Date.now() + TIMEOUT_MS;
  for (;;) {
    const actual = await read();
    if (actual === expected || Date.now() > deadline) {
      assert.equal(actual, expected, what);
      return;
    }
    await delay(50);
  }
}

/** The text of the elements that describe a field (its hint, then what the last save said). */
const description = (field) =>
  field.evaluate((element) =>
    (element.getAttribute('aria-describedby') ?? '')
      .split(' ')
      .filter(Boolean)
      .map((id) => document.getElementById(id)?.textContent.trim())
      .join(' | '),
  );

const pageTheme = (page) => page.evaluate(() => document.documentElement.dataset.theme ?? null);

async function openSettings(page, url) {
  await page.goto(url);
  await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor({ timeout: TIMEOUT_MS });
  await page.getByLabel('Auto-sync interval').waitFor({ timeout: TIMEOUT_MS });
}

describe('the settings screen', () => {
  const app = useServedApp();
  before(() => signInDemo(app.server));

  test('saves through the core, shows the stored value, applies the theme and keeps both', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await page.emulateMedia({ colorScheme: 'light' });
    await openSettings(page, `${app.server.url}#/settings`);

    const interval = page.getByLabel('Auto-sync interval');
    const theme = (name) => page.getByRole('main').getByRole('button', { name, exact: true });
    await eventually(() => pageTheme(page), 'dark', 'the default theme is dark');
    assert.equal(await interval.inputValue(), '60');

    const hint = await description(interval);
    // The core raises 5 to its minimum; the field shows the stored value and says so.
    await interval.fill('5');
    await interval.press('Enter');
    await eventually(() => interval.inputValue(), '15', 'the interval after entering 5');
    assert.equal(await description(interval), `${hint} | Stored as 15`);
    await page.getByText(SAVED_TEXT).waitFor({ timeout: TIMEOUT_MS });
    await page.getByText(SUBTITLE).waitFor({ timeout: TIMEOUT_MS });

    await theme('Light').click();
    await eventually(() => pageTheme(page), 'light', 'the theme after choosing Light');
    assert.equal(await theme('Light').getAttribute('aria-pressed'), 'true');

    await page.reload();
    await page.getByLabel('Auto-sync interval').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await interval.inputValue(), '15');
    assert.equal(await pageTheme(page), 'light');

    // A new process on the same data folder reads the values from the database.
    await app.server.stop();
    app.server = await startServe(app.dataDir);
    await signInDemo(app.server);
    await openSettings(page, `${app.server.url}#/settings`);
    assert.equal(await interval.inputValue(), '15');
    await eventually(() => pageTheme(page), 'light', 'the theme after a restart');

    // A non-number reaches the core as typed and gets its fallback.
    await interval.fill('often');
    await interval.press('Tab');
    await eventually(() => interval.inputValue(), '60', 'the interval after entering a non-number');
    assert.equal(await description(interval), `${hint} | Stored as 60`);

    // System follows the operating system's preference as it changes.
    await theme('System').click();
    await eventually(() => pageTheme(page), 'light', 'system theme with a light OS');
    await page.emulateMedia({ colorScheme: 'dark' });
    await eventually(() => pageTheme(page), 'dark', 'system theme after the OS turned dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await eventually(() => pageTheme(page), 'light', 'system theme after the OS turned light');

    await interval.fill('45');
    await interval.press('Enter');
    await eventually(() => interval.inputValue(), '45', 'the interval after entering 45');
    // Stored as typed: nothing more to say.
    assert.equal(await description(interval), hint);

    await page.getByRole('button', { name: 'Reset defaults' }).click();
    await eventually(() => interval.inputValue(), '60', 'the interval after Reset defaults');
    await eventually(() => pageTheme(page), 'dark', 'the theme after Reset defaults');
    assert.equal(await theme('Dark').getAttribute('aria-pressed'), 'true');

    assert.deepEqual(problems, []);
    await page.close();
  });

  test('project settings: types one per line and the numbering fields of each mode', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await openSettings(page, `${app.server.url}#/settings`);

    const types = page.getByLabel('Project types');
    await types.fill('  New Home \n\nRenovation\n   \nGranny flat\n');
    await types.blur();
    await eventually(() => types.inputValue(), 'New Home\nRenovation\nGranny flat', 'the stored project types');

    const numbering = page.getByLabel('Project numbering');
    const visible = async () => ({
      prefix: await page.getByLabel('Number prefix').count(),
      length: await page.getByLabel('Sequence length').count(),
      next: await page.getByLabel('Next number').count(),
    });
    assert.deepEqual(await visible(), { prefix: 0, length: 0, next: 0 });

    await numbering.selectOption({ label: 'Consecutive — PRJ-000001' });
    await page.getByLabel('Next number').waitFor({ timeout: TIMEOUT_MS });
    assert.deepEqual(await visible(), { prefix: 1, length: 1, next: 1 });

    const length = page.getByLabel('Sequence length');
    await length.fill('12');
    await length.press('Enter');
    await eventually(() => length.inputValue(), '10', 'the sequence length after entering 12');

    await numbering.selectOption({ label: 'Consecutive per year — PRJ-2026-001' });
    await page.getByLabel('Next number').waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    assert.deepEqual(await visible(), { prefix: 1, length: 1, next: 0 });

    // Everything above was stored: a reload shows the same.
    await page.reload();
    await page.getByLabel('Project types').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByLabel('Project types').inputValue(), 'New Home\nRenovation\nGranny flat');
    assert.equal(await page.getByLabel('Project numbering').inputValue(), 'yearly');
    assert.equal(await page.getByLabel('Sequence length').inputValue(), '10');

    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a refused address stays in the field with the reason beside it until Escape', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await openSettings(page, `${app.server.url}#/settings`);
    const field = page.getByLabel('Identity service');
    const stored = await field.inputValue();
    const hint = await description(field);

    await field.fill('not a web address');
    await field.press('Tab');
    await page.waitForFunction(
      () => document.querySelector('[aria-invalid="true"]') !== null,
      null,
      { timeout: TIMEOUT_MS },
    );
    assert.equal(await field.getAttribute('aria-invalid'), 'true');
    assert.equal(await field.inputValue(), 'not a web address', 'the typed text is kept');
    const reason = (await description(field)).slice(hint.length + ' | '.length);
    assert.ok(reason.length > 0, 'no reason beside the field');
    assert.equal(await page.getByRole('alert').filter({ hasText: reason }).count(), 1, 'the reason is said once, beside the field');
    assert.equal(await page.getByText(SAVED_TEXT).count(), 0);

    // Escape gives up the entry: the stored address and the plain hint are back.
    await field.focus();
    await field.press('Escape');
    assert.equal(await field.inputValue(), stored);
    assert.equal(await field.getAttribute('aria-invalid'), null);
    assert.equal(await description(field), hint);

    await page.reload();
    await field.waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await field.inputValue(), stored, 'the refused address was stored');

    assert.deepEqual(problems, []);
    await page.close();
  });
});
