// The sign-in screen of the real executable in browser mode against the
// reference platform: creating an account, signing in, a failed sign-in
// that offers the demo workspace, and the footer's claim about where the
// session is kept. These runs have no keyring, so every session is kept in
// memory only, and the screens say so.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage } from './browser.mjs';
import { callHost, makeDataDir, removeDataDir, startServe } from './serve.mjs';
import { startPlatform, useIdentityService } from './signin-support.mjs';

const TIMEOUT_MS = 20_000;
const IN_MEMORY = 'Tokens are kept in memory for this session only — never on disk. You sign in again at the next launch.';

describe('the sign-in screen against the reference platform', () => {
  const app = {};
  before(async () => {
    app.platform = await startPlatform();
    app.dataDir = await makeDataDir();
    // The device's first run is over, so that a sign-in lands in the shell.
    await callHost(app.dataDir, 'onboarding.complete');
    app.server = await startServe(app.dataDir);
    app.server = await useIdentityService(app.server, app.platform.url);
    app.browser = await launchBrowser();
  });
  after(async () => {
    await app.browser?.close();
    await app.server?.stop();
    await removeDataDir(app.dataDir);
    await app.platform?.stop();
  });

  const heading = (page, name) => page.getByRole('heading', { level: 1, name }).waitFor({ timeout: TIMEOUT_MS });

  test('an account is created with the terms read and acknowledged, and its session is said to be in memory', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await page.goto(`${app.server.url}#/sign-in`);
    await heading(page, 'Welcome to Halvern');
    await page.getByRole('button', { name: 'Create free account' }).click();
    await heading(page, 'Create your Velmora account');

    // Every field is checked before anything is sent.
    await page.getByRole('button', { name: 'Create account' }).click();
    for (const text of [
      'Enter your name',
      'Enter a valid work email',
      'At least 8 characters',
      'You must accept the terms to create an account',
      'Please acknowledge the AI accuracy responsibility notice to continue',
    ]) {
      assert.equal(await page.getByText(text, { exact: true }).count(), 1, text);
    }

    // The terms open in the reader with their version, and close with Escape.
    await page.getByRole('button', { name: 'Terms & Conditions' }).click();
    const reader = page.getByRole('dialog', { name: 'Terms & Conditions' });
    await reader.waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await reader.getByTestId('reader-version').textContent(), 'Version 2026-10-03 · effective 3 October 2026');
    assert.ok(await reader.getByText(`${app.platform.url}/legal/terms`).isVisible());
    assert.equal(await reader.getByRole('heading', { name: '7A. AI Output — Accuracy & User Responsibility' }).count(), 1);
    await page.keyboard.press('Escape');
    await reader.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    await page.getByRole('button', { name: 'Privacy Policy' }).click();
    const privacy = page.getByRole('dialog', { name: 'Privacy Policy' });
    assert.equal(await privacy.getByTestId('reader-version').textContent(), 'Version 2026-08-14 · effective 14 August 2026');
    await privacy.getByRole('button', { name: 'Done' }).click();

    await page.getByLabel('Your name').fill('Mira Kovac');
    await page.getByLabel('Work email').fill('mira@kovac-build.com.au');
    await page.getByLabel('Phone (optional)').fill('0400 000 000');
    await page.getByLabel('Password', { exact: true }).fill('solid-footings-1');
    await page.getByLabel('Confirm password').fill('solid-footings-2');
    await page.getByTestId('consent').check();
    await page.getByTestId('ai-acknowledgement').check();
    await page.getByRole('button', { name: 'Create account' }).click();
    assert.equal(await page.getByText('Passwords do not match', { exact: true }).count(), 1);
    await page.getByLabel('Confirm password').fill('solid-footings-1');
    // The keyring is missing in these runs: the footer promises memory, not the credential manager.
    assert.equal(await page.getByTestId('sign-in-footer').count(), 1);
    await page.getByRole('button', { name: 'Create account' }).click();

    await page.getByTestId('session-notice').waitFor({ timeout: TIMEOUT_MS });
    assert.ok(page.url().endsWith('#/'), `after creating the account at ${page.url()}`);
    assert.equal(await page.getByTestId('auth-user').textContent(), 'Mira Kovac');

    await page.goto(`${app.server.url}#/sign-in`);
    await heading(page, 'You are signed in');
    assert.equal(await page.getByTestId('signed-in-email').textContent(), 'mira@kovac-build.com.au');
    assert.ok((await page.getByTestId('sign-in-footer').textContent()).startsWith(IN_MEMORY));
    await page.getByRole('button', { name: 'Sign out' }).click();
    await heading(page, 'Welcome to Halvern');

    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a failed sign-in offers the demo workspace; the right password signs in', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await page.goto(`${app.server.url}#/sign-in`);
    await heading(page, 'Welcome to Halvern');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await heading(page, 'Sign in to your workspace');
    assert.equal(await page.getByLabel('Keep me signed in on this device').isChecked(), true);
    await page.getByLabel('Require password every launch').check();
    assert.equal(await page.getByLabel('Keep me signed in on this device').isChecked(), false);
    assert.equal(await page.getByLabel('Keep me signed in on this device').isDisabled(), true);
    assert.equal(await page.getByTestId('sign-in-footer').textContent().then((text) => text.startsWith(IN_MEMORY)), true);
    await page.getByLabel('Require password every launch').uncheck();
    await page.getByLabel('Lock after inactivity').check();
    assert.equal(await page.getByLabel('Minutes without activity before locking').inputValue(), '15');
    await page.getByLabel('Lock after inactivity').uncheck();

    await page.getByLabel('Work email').fill('mira@kovac-build.com.au');
    await page.getByLabel('Password', { exact: true }).fill('not-the-password');
    await page.getByRole('main').getByRole('button', { name: 'Sign in', exact: true }).click();
    const alert = page.getByRole('alert');
    await alert.waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByTestId('sign-in-error').textContent(), 'Invalid email or password');

    await alert.getByRole('button', { name: 'Open demo workspace instead' }).click();
    await page.getByTestId('demo-badge').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByTestId('demo-badge').textContent(), 'Demo session');
    await page.getByTestId('auth-indicator').getByRole('button').click();
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    await heading(page, 'Welcome to Halvern');

    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByLabel('Work email').fill('mira@kovac-build.com.au');
    await page.getByLabel('Password', { exact: true }).fill('solid-footings-1');
    await page.getByLabel('Password', { exact: true }).press('Enter');
    await page.getByTestId('auth-user').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByTestId('auth-user').textContent(), 'Mira Kovac');
    assert.equal(await page.getByTestId('demo-badge').count(), 0);

    assert.deepEqual(problems, []);
    await page.close();
  });
});
