// The Diagnostics screen against the real executable in browser mode: every
// panel with its health mark, the 10-second refresh, and the export as a
// download of the core's document.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { before, describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { useServedApp } from './fixture.mjs';
import { invokeHost, signInDemo } from './serve.mjs';

const TIMEOUT_MS = 20_000;
const PANELS = ['Application', 'Local database', 'Connectivity', 'Identity', 'Device', 'Sync engine', 'AI', 'Recent audit'];

describe('the diagnostics screen', () => {
  const app = useServedApp();
  before(() => signInDemo(app.server));

  test('shows every panel with a health mark and re-reads the snapshot every 10 seconds', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await page.goto(`${app.server.url}#/diagnostics`);
    await page.getByRole('heading', { level: 1, name: 'Diagnostics' }).waitFor({ timeout: TIMEOUT_MS });
    await page.getByText('Local health snapshot — nothing leaves the device unless you export it.').waitFor();

    for (const title of PANELS) {
      const panel = page.getByRole('region', { name: title, exact: true });
      await panel.waitFor({ timeout: TIMEOUT_MS });
      assert.match(await panel.getAttribute('data-health'), /^(ok|warning|bad|unknown)$/, title);
    }
    await page.getByTestId('database-status').filter({ hasText: 'Connected · migrations applied' }).waitFor({ timeout: TIMEOUT_MS });
    const identity = page.getByRole('region', { name: 'Identity', exact: true });
    await identity.getByText('Signed in (demo)').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await identity.getAttribute('data-health'), 'warning', 'a demo session is a warning');
    await page.getByText('Defaults from build config — identity: ', { exact: false }).waitFor();

    // A change made elsewhere shows within one refresh, without a reload.
    const audit = page.getByRole('region', { name: 'Recent audit', exact: true });
    await invokeHost(app.server, 'devices.rename', { name: 'Refresh check' });
    await audit.getByText('device.renamed').waitFor({ timeout: 15_000 });

    assert.deepEqual(problems, []);
  });

  test('exports a download of the whole snapshot with no secret in it', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await page.goto(`${app.server.url}#/diagnostics`);
    const button = page.getByRole('button', { name: 'Export diagnostics' });
    await button.waitFor({ timeout: TIMEOUT_MS });

    const [download] = await Promise.all([page.waitForEvent('download', { timeout: TIMEOUT_MS }), button.click()]);
    assert.match(download.suggestedFilename(), /^halvern-diagnostics-\d{13}\.json$/);
    await page.getByRole('button', { name: 'Exported' }).waitFor({ timeout: TIMEOUT_MS });
    await page.getByRole('button', { name: 'Export diagnostics' }).waitFor({ timeout: TIMEOUT_MS });

    const text = await readFile(await download.path(), 'utf8');
    assert.ok(text.startsWith('{\n  "generatedAt": '), 'indented by two, generatedAt first');
    const exported = JSON.parse(text);
    assert.deepEqual(Object.keys(exported), [
      'generatedAt',
      'app',
      'environment',
      'endpoints',
      'database',
      'network',
      'identity',
      'device',
      'sync',
      'ai',
      'logs',
    ]);
    assert.equal(exported.app.runtime, 'browser');
    assert.equal(exported.app.identifier, 'com.halvern.desktop');
    assert.equal(exported.database.healthy, true);
    assert.equal(exported.identity.user, 'dana.whitlock@example.com');
    assert.ok(exported.logs.length > 0 && exported.logs.length <= 200);
    // The browser door's per-launch secret and the demo password stay out.
    assert.ok(!text.includes(app.server.token), 'the export holds the bridge token');
    assert.ok(!text.includes('demo-pass'), 'the export holds the password');

    assert.deepEqual(problems, []);
  });
});
