// Boots the front end against the real executable in browser mode
// (`halvern serve`) and checks what a person opening the printed address sees.
import assert from 'node:assert/strict';
import http from 'node:http';
import { rename } from 'node:fs/promises';
import { describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { useServedApp } from './fixture.mjs';
import { callHost, invokeHost, writeCorruptDatabase } from './serve.mjs';

const APP_VERSION = '1.0.9';
const TIMEOUT_MS = 20_000;

describe('a fresh data folder', () => {
  const app = useServedApp();

  test('opens at the welcome screen, the only door while signed out, and the dashboard and Diagnostics after signing in', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await page.goto(`${app.server.url}#/tasks`);
    const welcome = page.getByRole('heading', { level: 1, name: 'Welcome to Halvern' });
    await welcome.waitFor({ timeout: TIMEOUT_MS });
    // No shell, no greeting of nobody, no alarm about a platform nobody set up, no guarded screen spinning behind it.
    assert.equal(await page.getByRole('navigation').count(), 0, 'the shell is shown');
    assert.equal(await page.getByTestId('network-status').count(), 0);
    assert.equal(await page.getByTestId('offline-banner').count(), 0);
    assert.equal(await page.getByText("G'day").count(), 0);
    assert.equal(await page.getByText('Reading records').count(), 0);
    assert.equal(await page.getByText(/does not include/).count(), 0);
    assert.match(await page.locator('.sign-in__platform').textContent(), /^Linux desktop/);
    // Every address leads to the same door, which remembers where the person was going.
    for (const path of ['#/diagnostics', '#/settings', '#/', '#/no-such-screen']) {
      await page.evaluate((hash) => (window.location.hash = hash), path);
      await welcome.waitFor({ timeout: TIMEOUT_MS });
      assert.equal(await page.getByRole('navigation').count(), 0, path);
    }
    await page.evaluate(() => (window.location.hash = '#/diagnostics'));
    await page.waitForFunction(() => window.location.hash === '#/sign-in?next=%2Fdiagnostics', null, { timeout: TIMEOUT_MS });

    await page.getByRole('button', { name: 'Explore the demo workspace' }).click();
    await page.getByRole('heading', { level: 1, name: 'Diagnostics' }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByTestId('app-version').textContent(), APP_VERSION);
    const databasePath = await page.getByTestId('database-path').textContent();
    assert.ok(
      databasePath.startsWith(app.dataDir + '/') && databasePath.endsWith('halvern.db'),
      `database path ${databasePath} should be a halvern.db inside ${app.dataDir}`,
    );
    assert.match(await page.getByTestId('schema-version').textContent(), /^\d+$/);

    // The token leaves the address bar but keeps working for reloads of the tab.
    assert.ok(!page.url().includes('token='), `token still in the address: ${page.url()}`);
    await page.reload();
    await page.getByTestId('app-version').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByTestId('app-version').textContent(), APP_VERSION);

    // The dashboard is reachable from Diagnostics by keyboard.
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Dashboard' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { level: 1, name: "G'day, Dana" }).waitFor({ timeout: TIMEOUT_MS });

    await invokeHost(app.server, 'identity.logout');
    await welcome.waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByRole('navigation').count(), 0);

    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the local app.server refuses a missing token and a foreign origin', async () => {
    const body = JSON.stringify({ name: 'host_metadata', args: {} });
    const post = (headers) =>
      fetch(`${app.server.origin}/api/invoke`, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body });

    // With the token and no foreign origin the call succeeds, so the refusals below are about the token and the origin.
    const accepted = await post({ 'X-Halvern-Token': app.server.token });
    assert.equal(accepted.status, 200);
    assert.equal((await accepted.json()).ok, true);

    const withoutToken = await post({});
    assert.equal(withoutToken.status, 401);

    const wrongToken = await post({ 'X-Halvern-Token': '0'.repeat(app.server.token.length) });
    assert.equal(wrongToken.status, 401);

    const foreignOrigin = await post({ 'X-Halvern-Token': app.server.token, Origin: 'http://evil.example' });
    assert.equal(foreignOrigin.status, 403);

    // A page on another name that resolves to loopback (DNS rebinding) sends
    // its own Host header; even the UI itself is refused to it.
    const port = new URL(app.server.origin).port;
    for (const host of [`evil.example:${port}`, '127.0.0.1']) {
      const status = await new Promise((resolve, reject) => {
        const request = http.get({ host: '127.0.0.1', port, path: '/', headers: { Host: host } }, (response) => {
          response.resume();
          resolve(response.statusCode);
        });
        request.on('error', reject);
      });
      assert.equal(status, 403, `Host ${host}`);
    }
  });

  test('events reach the page through the event stream', async () => {
    const controller = new AbortController();
    const response = await fetch(`${app.server.origin}/api/events`, {
      headers: { 'X-Halvern-Token': app.server.token },
      signal: controller.signal,
    });
    assert.equal(response.status, 200);
    assert.match(response.headers.get('content-type'), /^text\/event-stream/);
    const reader = response.body.getReader();
    // A UI log record is written through the bridge and comes back as a host log event.
    await fetch(`${app.server.origin}/api/invoke`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Halvern-Token': app.server.token },
      body: JSON.stringify({ name: 'log', args: { level: 'info', target: 'e2e', message: 'hello from the test' } }),
    });
    let text = '';
    const decoder = new TextDecoder();
    while (!text.includes('hello from the test')) {
      const { value, done } = await reader.read();
      if (done) break;
      text += decoder.decode(value, { stream: true });
    }
    controller.abort();
    assert.match(text, /event: log:\/\/log\ndata: \{"level":"INFO","target":"e2e","message":"hello from the test"\}/);
  });
});

describe('a data folder whose database file is not a database', () => {
  let paths;
  let databasePath;
  const app = useServedApp({
    prepare: async (dataDir) => {
      paths = await callHost(dataDir, 'app_paths');
      databasePath = await writeCorruptDatabase(dataDir);
    },
  });

  test('shows the failure with the database file and log folder, and boots once the file is moved aside and Retry is pressed', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await page.goto(`${app.server.url}#/diagnostics`);

    await page.getByRole('heading', { level: 1, name: 'Startup failed' }).waitFor({ timeout: TIMEOUT_MS });
    const message = (await page.getByRole('alert').textContent()).trim();
    assert.ok(message.length > 0, 'the boot error screen shows no message');
    assert.equal(await page.getByText('Starting Halvern…').count(), 0, 'the splash is still showing');
    assert.equal(await page.getByTestId('app-version').count(), 0, 'the first screen rendered despite the failure');

    assert.equal(await page.getByTestId('boot-database-path').textContent(), databasePath);
    assert.equal(await page.getByTestId('boot-log-dir').textContent(), paths.appLogDir);

    // Retrying with the file still damaged fails the same way.
    const retry = page.getByRole('button', { name: 'Retry' });
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Retry', 'Retry has the keyboard focus');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { level: 1, name: 'Startup failed' }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal((await page.getByRole('alert').textContent()).trim(), message);

    // With the damaged file moved aside, the same running host starts afresh.
    await rename(databasePath, `${databasePath}.damaged`);
    await retry.click();
    // Booted: signed out, the welcome screen stands where the screen was asked for, on a new database in the same place.
    await page.getByRole('heading', { level: 1, name: 'Welcome to Halvern' }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByRole('heading', { level: 1, name: 'Startup failed' }).count(), 0);
    assert.equal((await invokeHost(app.server, 'database.open')).databasePath, databasePath);

    assert.deepEqual(problems, []);
    await page.close();
  });
});
