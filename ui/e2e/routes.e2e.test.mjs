// The screens the feature folders contribute, as the shell shows them: the
// navigation, lazily loaded screens that take the keyboard focus when opened,
// the window title, the not-found screen, and the agreement between the
// permissions the screens declare and the table the core serves.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { useServedApp } from './fixture.mjs';
import { callHost, signInDemo } from './serve.mjs';

const TIMEOUT_MS = 20_000;

const focusedHeading = (page) =>
  page.evaluate(() => (document.activeElement?.tagName === 'H1' ? document.activeElement.textContent : null));

describe('the routes of the feature folders', () => {
  const app = useServedApp();

  test('the page permission table the unit tests check the routes against is the one the core serves', async () => {
    const fixture = JSON.parse(await readFile(new URL('../src/app/pagePermissions.fixture.json', import.meta.url), 'utf8'));
    const catalogue = await callHost(app.dataDir, 'permissions.catalogue');
    assert.deepEqual(catalogue.pagePermissions, fixture);
  });

  test('opens each screen from the navigation with the focus on its heading, and names unknown addresses', async () => {
    await signInDemo(app.server);
    const { page, problems } = await openPage(app.browser.context);
    const base = app.server.url.split('?')[0];
    await page.goto(`${app.server.url}#/settings`);
    await page.getByLabel('Auto-sync interval').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.title(), 'Settings · Halvern');
    const nav = page.getByRole('navigation', { name: 'Main' });
    // The group of the current screen is open.
    assert.deepEqual(await nav.getByRole('link').allTextContents(), ['Dashboard', 'Search', 'Sync Center', 'Devices', 'Diagnostics', 'Settings']);
    assert.equal(await nav.getByRole('link', { name: 'Settings' }).getAttribute('aria-current'), 'page');

    await nav.getByRole('link', { name: 'Diagnostics' }).click();
    await page.getByTestId('app-version').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await focusedHeading(page), 'Diagnostics');
    assert.equal(await page.title(), 'Diagnostics · Halvern');
    assert.equal(await nav.getByRole('link', { name: 'Diagnostics' }).getAttribute('aria-current'), 'page');
    assert.equal(await nav.getByRole('link', { name: 'Settings' }).getAttribute('aria-current'), null);

    await page.goto(`${base}#/no/such/screen`);
    await page.getByRole('heading', { level: 1, name: '404' }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.title(), 'Page not found · Halvern');
    await page.getByRole('link', { name: 'Back to dashboard' }).click();
    await page.getByRole('heading', { level: 1, name: "G'day, Dana" }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await focusedHeading(page), "G'day, Dana");

    assert.deepEqual(problems, []);
    await page.close();
  });
});
