// The theme the person chose is on screen from the first paint: the splash
// that shows while the core opens the database already wears it.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { holdCommand, openPage } from './browser.mjs';
import { useServedApp } from './fixture.mjs';
import { signInDemo } from './serve.mjs';

const TIMEOUT_MS = 20_000;
const SAVED_TEXT = 'Saved on this device.';
// The page background of each theme.
const BACKGROUND = { light: 'rgb(246, 247, 248)', dark: 'rgb(18, 20, 23)' };

/** Loads the page (`load`) with the database answer held back and reports the splash's theme and background. */
async function splashTheme(page, load) {
  const startup = await holdCommand(page, 'database.open');
  await load();
  await page.getByText('Starting Halvern…').waitFor({ timeout: TIMEOUT_MS });
  const seen = await page.evaluate(() => ({
    theme: document.documentElement.dataset.theme ?? null,
    background: getComputedStyle(document.documentElement).backgroundColor,
  }));
  await startup.release();
  return seen;
}

describe('the theme at start-up', () => {
  const app = useServedApp();
  before(() => signInDemo(app.server));

  test('the splash shows the default theme on first start, then the stored choice, system following the OS', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await page.emulateMedia({ colorScheme: 'light' });

    // Nothing stored in this browser yet: the settings' default theme, dark.
    assert.deepEqual(await splashTheme(page, () => page.goto(`${app.server.url}#/settings`)), { theme: 'dark', background: BACKGROUND.dark });

    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor({ timeout: TIMEOUT_MS });
    await page.getByRole('button', { name: 'Light', exact: true }).click();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light', null, { timeout: TIMEOUT_MS });
    assert.deepEqual(await splashTheme(page, () => page.reload()), { theme: 'light', background: BACKGROUND.light });

    await page.getByRole('main').getByRole('button', { name: 'System', exact: true }).click();
    await page.getByText(SAVED_TEXT).waitFor({ timeout: TIMEOUT_MS });
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await splashTheme(page, () => page.reload()), { theme: 'dark', background: BACKGROUND.dark });
    await page.emulateMedia({ colorScheme: 'light' });
    assert.deepEqual(await splashTheme(page, () => page.reload()), { theme: 'light', background: BACKGROUND.light });

    assert.deepEqual(problems, []);
    await page.close();
  });
});
