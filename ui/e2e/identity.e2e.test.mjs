// Signs in to the demo workspace through the sign-in form of the real
// executable in browser mode (`halvern serve`), by keyboard, and out again.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { useServedApp } from './fixture.mjs';

const TIMEOUT_MS = 20_000;

/** The sign-in screen opens at its welcome; its "Sign in" door leads to the form. */
async function openSignInForm(page) {
  await page.getByRole('heading', { level: 1, name: 'Welcome to Halvern' }).waitFor({ timeout: TIMEOUT_MS });
  await page.getByRole('main').getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByRole('heading', { level: 1, name: 'Sign in to your workspace' }).waitFor({ timeout: TIMEOUT_MS });
}

describe('the sign-in form', () => {
  const app = useServedApp();

  test('a demo sign-in shows who is signed in, and signing out returns to the welcome screen', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await page.goto(`${app.server.url}#/sign-in`);
    await openSignInForm(page);
    const indicator = page.getByTestId('auth-indicator');
    // Signed out there is no shell around the form: no account corner, no sidebar.
    assert.equal(await indicator.count(), 0);
    assert.equal(await page.getByRole('navigation').count(), 0);

    // Everything by keyboard. The session is kept in memory only: this test
    // runs without a credential store.
    await page.getByLabel('Work email').focus();
    await page.keyboard.type('jane.citizen@example.org');
    await page.keyboard.press('Tab');
    await page.keyboard.type('abc');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    assert.equal(await page.getByLabel('Demo mode').isChecked(), true);
    await page.keyboard.press('Tab');
    assert.equal(await page.getByLabel('Keep me signed in').isChecked(), true, 'the tick follows security.keepSignedIn');
    await page.keyboard.press('Space');
    assert.equal(await page.getByLabel('Keep me signed in').isChecked(), false);

    // The demo provider checks the shape only, and says so.
    await page.getByLabel('Password', { exact: true }).focus();
    await page.keyboard.press('Enter');
    const alert = page.getByRole('alert');
    await alert.waitFor({ timeout: TIMEOUT_MS });
    assert.equal((await alert.textContent()).trim(), 'Enter a valid email and a password (4+ chars) for demo mode');
    assert.ok(page.url().endsWith('#/sign-in'));

    await page.getByLabel('Password', { exact: true }).fill('demo-pass');
    await page.getByRole('button', { name: 'Sign in' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { level: 1, name: "G'day, jane" }).waitFor({ timeout: TIMEOUT_MS });
    assert.ok(page.url().endsWith('#/'), `still at ${page.url()}`);
    await page.getByTestId('auth-user').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByTestId('auth-user').textContent(), 'jane citizen');
    assert.equal(await indicator.getAttribute('data-status'), 'signed_in');
    assert.equal(await page.getByTestId('demo-badge').textContent(), 'Demo session');

    await indicator.getByRole('button').focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    const welcome = page.getByRole('heading', { level: 1, name: 'Welcome to Halvern' });
    await welcome.waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await indicator.count(), 0);
    assert.equal(await page.getByTestId('auth-user').count(), 0);
    assert.ok(page.url().endsWith('#/sign-in'), `after signing out at ${page.url()}`);

    // A reload asks the core again: still signed out.
    await page.reload();
    await welcome.waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await indicator.count(), 0);

    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a screen opened signed out leads to the welcome screen and back there after signing in; signed in, the sign-in screen shows the account', async () => {
    const { page, problems } = await openPage(app.browser.context);
    const main = page.getByRole('main');
    await page.goto(`${app.server.url}#/settings`);
    await openSignInForm(page);
    assert.equal(await main.getByText('CAN_MANAGE_TRUST').count(), 0, 'the prompt names a permission key');
    await page.getByLabel('Work email').fill('dana.whitlock@example.com');
    await page.getByLabel('Password', { exact: true }).fill('demo-pass');
    await page.getByLabel('Demo mode').check();
    // No credential store in these runs: the session stays in memory.
    await page.getByLabel('Keep me signed in').uncheck();
    await main.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor({ timeout: TIMEOUT_MS });
    assert.ok(page.url().endsWith('#/settings'), `after signing in at ${page.url()}`);

    // Opening the sign-in screen again shows who is signed in, not the form.
    await page.goto(`${app.server.url.split('?')[0]}#/sign-in`);
    await main.getByRole('heading', { level: 1, name: 'You are signed in' }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByTestId('signed-in-name').textContent(), 'Dana Whitlock');
    assert.equal(await page.getByTestId('signed-in-email').textContent(), 'dana.whitlock@example.com');
    assert.equal(await page.getByTestId('signed-in-organisation').textContent(), 'Example Company');
    assert.equal(await page.getByLabel('Work email').count(), 0, 'the sign-in form is offered to a signed-in user');

    await main.getByRole('link', { name: 'Back to dashboard' }).click();
    await page.getByRole('heading', { level: 1, name: "G'day, Dana" }).waitFor({ timeout: TIMEOUT_MS });
    await page.goBack();
    await main.getByRole('button', { name: 'Sign out' }).click();
    await page.getByRole('heading', { level: 1, name: 'Welcome to Halvern' }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByTestId('auth-indicator').count(), 0);

    assert.deepEqual(problems, []);
    await page.close();
  });

  test('without a credential store, "Keep me signed in" signs in for this session and says so plainly', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await page.goto(`${app.server.url}#/sign-in`);
    await openSignInForm(page);
    await page.getByLabel('Work email').fill('dana.whitlock@example.com');
    await page.getByLabel('Password', { exact: true }).fill('demo-pass');
    await page.getByLabel('Demo mode').check();
    // The earlier tests stored "not kept" as the preference; ask for it again.
    await page.getByLabel('Keep me signed in').check();
    await page.getByRole('main').getByRole('button', { name: 'Sign in' }).click();

    await page.getByRole('heading', { level: 1, name: "G'day, Dana" }).waitFor({ timeout: TIMEOUT_MS });
    const notice = page.getByTestId('session-notice');
    await notice.waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await notice.getAttribute('role'), 'status', 'the notice is news, not an alert');
    assert.ok((await notice.locator('.banner__text').textContent()).trim().length > 0);
    assert.equal(await page.getByRole('alert').count(), 0, 'an error is shown beside the notice');
    assert.equal(await page.getByTestId('auth-indicator').getAttribute('data-status'), 'signed_in');

    await notice.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await notice.count(), 0);
    await page.getByRole('button', { name: 'System' }).click();
    await page.getByRole('link', { name: 'Settings' }).first().click();
    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await notice.count(), 0, 'a dismissed notice came back');

    await page.getByTestId('auth-indicator').getByRole('button').click();
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    await page.getByRole('heading', { level: 1, name: 'Welcome to Halvern' }).waitFor({ timeout: TIMEOUT_MS });
    assert.deepEqual(problems, []);
    await page.close();
  });
});
