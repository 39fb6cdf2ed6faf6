// The frame around every screen, driven like a person would: the sidebar by
// keyboard and its remembered groups, the not-found screen of an address no
// screen answers yet, the network badge and offline banner following the
// platform's real health probe, and the user menu.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { useServedApp } from './fixture.mjs';
import { invokeHost, signInDemo } from './serve.mjs';
import { startPlatform, useIdentityService } from './signin-support.mjs';

const TIMEOUT_MS = 20_000;

const focused = (page) =>
  page.evaluate(() => ({ tag: document.activeElement?.tagName, text: document.activeElement?.textContent?.trim() }));

describe('the application shell', () => {
  const app = useServedApp();

  test('the sidebar works by keyboard, remembers its groups across a reload, and an unbuilt screen is not found', async () => {
    await signInDemo(app.server);
    const { page, problems } = await openPage(app.browser.context);
    const base = app.server.url.split('?')[0];
    await page.goto(app.server.url);
    await page.getByRole('heading', { level: 1, name: "G'day, Dana" }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.title(), 'Dashboard · Halvern');

    const nav = page.getByRole('navigation', { name: 'Main' });
    const links = () => nav.getByRole('link').allTextContents();
    assert.equal(await page.getByTestId('sidebar-workspace').textContent(), 'Demo workspace');
    assert.equal(await page.getByTestId('sidebar-version').textContent(), 'Halvern v1.0.9');
    // Only screens this build has are listed; the System group starts closed.
    assert.deepEqual(await links(), ['Dashboard', 'Search']);
    assert.equal(await nav.getByRole('link', { name: 'Dashboard' }).getAttribute('aria-current'), 'page');
    const system = nav.getByRole('button', { name: 'System' });
    assert.equal(await system.getAttribute('aria-expanded'), 'false');

    // Search → Tab past the headings of the groups above → the System heading → Enter opens it → Tab → Sync Center → Tab → Devices → Tab → Diagnostics → Enter.
    await nav.getByRole('link', { name: 'Search' }).focus();
    for (let step = 0; step < 13; step += 1) {
      await page.keyboard.press('Tab');
      const now = await focused(page);
      if (now.tag !== 'BUTTON' || now.text === 'System') break;
    }
    assert.deepEqual(await focused(page), { tag: 'BUTTON', text: 'System' });
    await page.keyboard.press('Enter');
    assert.equal(await system.getAttribute('aria-expanded'), 'true');
    assert.deepEqual(await links(), ['Dashboard', 'Search', 'Sync Center', 'Devices', 'Diagnostics', 'Settings']);
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(page), { tag: 'A', text: 'Sync Center' });
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(page), { tag: 'A', text: 'Devices' });
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(page), { tag: 'A', text: 'Diagnostics' });
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { level: 1, name: 'Diagnostics' }).waitFor({ timeout: TIMEOUT_MS });
    await page.waitForFunction(() => document.activeElement?.tagName === 'H1', null, { timeout: TIMEOUT_MS });
    assert.equal(await nav.getByRole('link', { name: 'Diagnostics' }).getAttribute('aria-current'), 'page');
    assert.equal(await nav.getByRole('link', { name: 'Dashboard' }).getAttribute('aria-current'), null);

    // Back on the dashboard the group stays open, also after a reload, until it is closed.
    await page.goto(`${base}#/`);
    await page.reload();
    await page.getByRole('heading', { level: 1, name: "G'day, Dana" }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await system.getAttribute('aria-expanded'), 'true');
    assert.equal(await page.evaluate(() => localStorage.getItem('nav.expandedGroups')), '{"System":true}');
    await system.click();
    await page.reload();
    await page.getByRole('heading', { level: 1, name: "G'day, Dana" }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await system.getAttribute('aria-expanded'), 'false');
    assert.deepEqual(await links(), ['Dashboard', 'Search']);

    // Unreadable stored state counts as no choice at all.
    await page.evaluate(() => localStorage.setItem('nav.expandedGroups', '{not json'));
    await page.reload();
    await page.getByRole('heading', { level: 1, name: "G'day, Dana" }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await system.getAttribute('aria-expanded'), 'false');

    // A screen of the product this build does not have yet.
    await page.goto(`${base}#/estimating`);
    const main = page.getByRole('main');
    await main.getByRole('heading', { level: 1, name: '404' }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await main.getByText("That screen doesn't exist in this build.").count(), 1);
    assert.equal(await page.title(), 'Page not found · Halvern');
    assert.equal(await nav.getByRole('link', { name: 'Estimating' }).count(), 0);
    await main.getByRole('link', { name: 'Back to dashboard' }).click();
    await page.getByRole('heading', { level: 1, name: "G'day, Dana" }).waitFor({ timeout: TIMEOUT_MS });

    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the user menu opens by keyboard, shows the organisation and roles, closes on Escape and signs out', async () => {
    await signInDemo(app.server);
    const { page, problems } = await openPage(app.browser.context);
    await page.goto(app.server.url);
    const corner = page.getByTestId('auth-indicator');
    const button = corner.getByRole('button', { name: /Dana Whitlock/ });
    await button.waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByTestId('demo-badge').textContent(), 'Demo session');
    assert.equal(await page.getByTestId('network-status').textContent(), 'Local mode');

    await button.focus();
    await page.keyboard.press('Enter');
    const menu = page.getByRole('menu', { name: 'Account' });
    await menu.waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByTestId('user-menu-organisation').textContent(), 'Example Company');
    assert.match(await page.getByTestId('user-menu-roles').textContent(), /\S/);
    assert.deepEqual(await focused(page), { tag: 'BUTTON', text: 'Sign out' });

    await page.keyboard.press('Escape');
    assert.equal(await menu.count(), 0);
    assert.equal(await button.getAttribute('aria-expanded'), 'false');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-haspopup')), 'menu');

    await page.keyboard.press('ArrowDown');
    await menu.waitFor({ timeout: TIMEOUT_MS });
    await page.keyboard.press('Enter');
    // Signed out, the welcome screen is all there is.
    await page.getByRole('heading', { level: 1, name: 'Welcome to Halvern' }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await corner.count(), 0);
    assert.ok(page.url().endsWith('#/sign-in'), `after signing out at ${page.url()}`);
    assert.equal(await page.getByTestId('demo-badge').count(), 0);

    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the sync button runs a cycle on request and shows what is queued; the dashboard sums up the queue', async () => {
    await signInDemo(app.server);
    const { page, problems } = await openPage(app.browser.context);
    await page.goto(app.server.url);
    const button = page.getByTestId('sync-button');
    await button.waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await button.textContent(), 'Up to date');
    assert.equal(await button.getAttribute('title'), 'Sync now');
    assert.equal(await page.getByTestId('sync-queue-count').textContent(), '0');
    // The last sync is the newest history line that moved data, shown as a time ago.
    const { events } = await invokeHost(app.server, 'sync.state');
    const moved = events.filter((event) => ['COMPLETE', 'RECEIVED', 'RESOLVED'].includes(event.status)).map((event) => event.createdAt);
    const lastSync = page.getByTestId('last-sync');
    if (moved.length === 0) {
      assert.equal(await lastSync.textContent(), 'Never');
    } else {
      assert.equal(await lastSync.getAttribute('title'), moved.sort().at(-1));
      assert.match(await lastSync.textContent(), /^(just now|\d+ (min|h|d) ago)$/);
    }

    // A demo session keeps its records on this device: the cycle runs nothing and nothing fails.
    await button.click();
    await page.waitForFunction(() => document.querySelector('[data-testid="sync-button"]')?.getAttribute('aria-busy') === 'false', null, {
      timeout: TIMEOUT_MS,
    });
    assert.equal(await button.textContent(), 'Up to date');
    assert.equal(await page.getByTestId('sync-failure').count(), 0);

    assert.deepEqual(problems, []);
    await page.close();
    await invokeHost(app.server, 'identity.logout');
  });

  test('the network badge and the offline banner follow the platform health probe once signed in, and say nothing before', async () => {
    const platform = await startPlatform();
    const { page, problems } = await openPage(app.browser.context);
    let stopped = false;
    try {
      // Signed out with the platform unreachable: the welcome screen raises no alarm.
      app.server = await useIdentityService(app.server, 'http://127.0.0.1:9');
      await invokeHost(app.server, 'network.probeNow');
      await page.goto(app.server.url);
      await page.getByRole('heading', { level: 1, name: 'Welcome to Halvern' }).waitFor({ timeout: TIMEOUT_MS });
      assert.equal(await page.getByTestId('network-status').count(), 0);
      assert.equal(await page.getByTestId('offline-banner').count(), 0);

      // An account of the platform's own: the shell follows its health.
      app.server = await useIdentityService(app.server, platform.url);
      await page.goto(app.server.url);
      await invokeHost(app.server, 'identity.signup', {
        name: 'Nina Badge',
        email: 'nina.badge@example.org',
        password: 'badge-pass-123',
        legalConsent: true,
        aiAcknowledged: true,
        persistSession: false,
      });
      const badge = page.getByTestId('network-status');
      await badge.waitFor({ timeout: TIMEOUT_MS });
      await invokeHost(app.server, 'network.probeNow');
      await page.waitForFunction(
        () => /^Online · \d+ms$/.test(document.querySelector('[data-testid="network-status"]')?.textContent ?? ''),
        null,
        { timeout: TIMEOUT_MS },
      );
      assert.equal(await badge.getAttribute('data-tone'), 'ok');
      assert.equal(await page.getByTestId('offline-banner').count(), 0);
      assert.equal(await page.getByTestId('connectivity-summary').textContent(), 'Platform reachable');

      // The platform goes away: the next probe fails.
      await platform.stop();
      stopped = true;
      await invokeHost(app.server, 'network.probeNow');
      const banner = page.getByTestId('offline-banner');
      await banner.waitFor({ timeout: TIMEOUT_MS });
      assert.equal(await badge.textContent(), 'Platform unreachable');
      assert.equal(await badge.getAttribute('data-tone'), 'warning');
      assert.match((await banner.textContent()).trim(), /^Platform unreachable\. Working from the local database — changes are safe and will sync when the connection returns\./);
      assert.equal(await page.getByTestId('connectivity-summary').textContent(), 'Offline');
      await invokeHost(app.server, 'identity.logout');
    } finally {
      if (!stopped) await platform.stop().catch(() => {});
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});
