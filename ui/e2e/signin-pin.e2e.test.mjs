// The app PIN end to end, with a keyring of its own so that the session and
// the PIN survive a restart of the host (a demo session, which needs no
// identity service): the PIN is set after a sign-in that
// asks for it, the next launch opens at the unlock screen, a wrong PIN is
// refused and the right one opens the app. During the device's first run the
// PIN covers the first-run screens as it covers the app.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage } from './browser.mjs';
import { callHost, makeDataDir, removeDataDir, startServe } from './serve.mjs';
import { startKeyring } from './signin-support.mjs';

const TIMEOUT_MS = 20_000;

describe('the app PIN across a restart', () => {
  const app = {};
  before(async () => {
    app.browser = await launchBrowser();
    app.keyring = await startKeyring();
    // Only the host uses the keyring; the browser was started without it.
    process.env.DBUS_SESSION_BUS_ADDRESS = app.keyring.address;
    app.dataDir = await makeDataDir();
    // The device's first run is over, so that a sign-in lands in the shell.
    await callHost(app.dataDir, 'onboarding.complete');
    app.server = await startServe(app.dataDir);
  });
  after(async () => {
    await app.browser?.close();
    await app.server?.stop();
    await removeDataDir(app.dataDir);
    await app.keyring?.stop();
  });

  test('a PIN set at sign-in locks the next launch; a wrong PIN is refused and the right one unlocks', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await page.goto(`${app.server.url}#/sign-in`);
    await page.getByRole('heading', { level: 1, name: 'Welcome to Halvern' }).waitFor({ timeout: TIMEOUT_MS });
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByLabel('Work email').fill('dana.whitlock@example.com');
    await page.getByLabel('Password', { exact: true }).fill('demo1234');
    await page.getByLabel('Demo mode').check();
    await page.getByLabel('Require app PIN to unlock').check();
    await page.getByRole('main').getByRole('button', { name: 'Sign in', exact: true }).click();

    // The setup covers the app; letters never reach the field.
    const setup = page.getByTestId('pin-setup');
    await setup.waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await setup.getByRole('heading', { level: 1 }).textContent(), 'Create your app PIN');
    const pin = setup.getByPlaceholder('New PIN');
    assert.equal(await setup.getByRole('button', { name: 'Set PIN' }).isDisabled(), true);
    await pin.pressSequentially('1a2b3');
    assert.equal(await pin.inputValue(), '123');
    await pin.press('Enter');
    assert.equal(await setup.getByRole('alert').textContent(), 'PIN must be 4–8 digits');
    await pin.fill('2468');
    await setup.getByPlaceholder('Confirm PIN').fill('2486');
    await setup.getByPlaceholder('Confirm PIN').press('Enter');
    assert.equal(await setup.getByRole('alert').textContent(), 'PINs do not match');
    await setup.getByPlaceholder('Confirm PIN').fill('2468');
    await setup.getByPlaceholder('Confirm PIN').press('Enter');
    await setup.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    await page.getByTestId('auth-user').waitFor({ timeout: TIMEOUT_MS });

    // The next launch restores the session behind the lock.
    await app.server.stop();
    app.server = await startServe(app.dataDir);
    await page.goto(`${app.server.url}#/`);
    const unlock = page.getByTestId('pin-unlock');
    await unlock.waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await unlock.getByText('App locked').count(), 1);
    assert.equal(await unlock.getByRole('heading', { level: 1 }).textContent(), 'Welcome back, Dana Whitlock');
    assert.equal(await unlock.getByText('Enter your app PIN to continue.').count(), 1);

    const field = unlock.getByPlaceholder('PIN');
    await field.fill('1357');
    await field.press('Enter');
    await unlock.getByRole('alert').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await unlock.getByRole('alert').textContent(), 'Incorrect PIN');
    assert.equal(await field.inputValue(), '', 'the wrong PIN stays in the field');
    // A reload asks the core again: still locked.
    await page.reload();
    await unlock.waitFor({ timeout: TIMEOUT_MS });
    await unlock.getByPlaceholder('PIN').fill('2468');
    await unlock.getByRole('button', { name: 'Unlock' }).click();
    await unlock.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    assert.equal(await page.getByTestId('auth-user').textContent(), 'Dana Whitlock');

    assert.deepEqual(problems, []);
    await page.close();
  });
});

// A keyring of its own, so that no session of the suite above is restored here.
describe('the app PIN during the first run', () => {
  const app = {};
  before(async () => {
    app.browser = await launchBrowser();
    app.keyring = await startKeyring();
    process.env.DBUS_SESSION_BUS_ADDRESS = app.keyring.address;
    app.dataDir = await makeDataDir();
  });
  after(async () => {
    await app.browser?.close();
    await removeDataDir(app.dataDir);
    await app.keyring?.stop();
  });

  test('during the first run the PIN comes first, and a relaunch behind the lock unlocks before the first run goes on', async () => {
    let server = await startServe(app.dataDir);
    try {
      const { page, problems } = await openPage(app.browser.context);
      await page.goto(`${server.url}#/sign-in`);
      await page.getByRole('heading', { level: 1, name: 'Welcome to Halvern' }).waitFor({ timeout: TIMEOUT_MS });
      await page.getByRole('button', { name: 'Sign in' }).click();
      await page.getByLabel('Work email').fill('dana.whitlock@example.com');
      await page.getByLabel('Password', { exact: true }).fill('demo1234');
      await page.getByLabel('Demo mode').check();
      await page.getByLabel('Require app PIN to unlock').check();
      await page.getByRole('main').getByRole('button', { name: 'Sign in', exact: true }).click();

      const setup = page.getByTestId('pin-setup');
      await setup.waitFor({ timeout: TIMEOUT_MS });
      await setup.getByPlaceholder('New PIN').fill('8642');
      await setup.getByPlaceholder('Confirm PIN').fill('8642');
      await setup.getByPlaceholder('Confirm PIN').press('Enter');
      await setup.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
      const orientation = page.getByRole('heading', { level: 1, name: 'Welcome to your demo workspace' });
      await orientation.waitFor({ timeout: TIMEOUT_MS });

      // Quit in the middle of the first run: the next launch is locked, and the orientation waits behind the PIN.
      await server.stop();
      server = await startServe(app.dataDir);
      await page.goto(`${server.url}#/`);
      const unlock = page.getByTestId('pin-unlock');
      await unlock.waitFor({ timeout: TIMEOUT_MS });
      assert.equal(await orientation.isVisible(), false);
      await unlock.getByPlaceholder('PIN').fill('8642');
      await unlock.getByRole('button', { name: 'Unlock' }).click();
      await unlock.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
      await orientation.waitFor({ timeout: TIMEOUT_MS });

      assert.deepEqual(problems, []);
      await page.close();
    } finally {
      await server.stop();
    }
  });
});
