// The Devices screen against the real executable in browser mode: this
// installation's card and the registered devices, renamed through the core.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { useServedApp } from './fixture.mjs';
import { invokeHost, signInDemo } from './serve.mjs';

const TIMEOUT_MS = 20_000;

describe('the devices screen', () => {
  const app = useServedApp();
  before(() => signInDemo(app.server));

  test('shows this device and the registry, renames it (a blank name keeps it) and asks for trust', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await page.goto(`${app.server.url}#/devices`);
    await page.getByRole('heading', { level: 1, name: 'Devices' }).waitFor({ timeout: TIMEOUT_MS });
    await page.getByText('Every client that touches this workspace is registered, trust-scoped and auditable.').waitFor();

    const current = await invokeHost(app.server, 'devices.current');
    const card = page.getByTestId('this-device');
    await card.getByRole('heading', { level: 2, name: current.name }).waitFor({ timeout: TIMEOUT_MS });
    await card.getByText(current.id).waitFor();
    await card.getByText('This device').waitFor();
    await card.getByText(`Platform: ${current.platform}`).waitFor();
    await card.getByText('Last sync: Never').waitFor();

    const table = page.getByRole('table');
    const row = table.getByRole('row').filter({ hasText: current.id });
    await row.getByText('You').waitFor({ timeout: TIMEOUT_MS });
    assert.deepEqual(await table.getByRole('columnheader').allTextContents(), [
      'Device',
      'Platform',
      'Trust',
      'Last sync',
      'Registered',
    ]);

    // Rename by keyboard: the new name is the core's, on the card and in the table.
    await card.getByRole('button', { name: 'Rename this device' }).click();
    const name = card.getByLabel('Device name');
    await name.fill('Site office laptop');
    await name.press('Enter');
    await card.getByRole('heading', { level: 2, name: 'Site office laptop' }).waitFor({ timeout: TIMEOUT_MS });
    await row.getByText('Site office laptop').waitFor({ timeout: TIMEOUT_MS });
    assert.equal((await invokeHost(app.server, 'devices.current')).name, 'Site office laptop');

    // An empty name keeps the old one.
    await card.getByRole('button', { name: 'Rename this device' }).click();
    await card.getByLabel('Device name').fill('   ');
    await card.getByRole('button', { name: 'Save' }).click();
    await card.getByRole('heading', { level: 2, name: 'Site office laptop' }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal((await invokeHost(app.server, 'devices.current')).name, 'Site office laptop');

    // A device that is not trusted may ask for more; the request is queued.
    const trust = await card.getByTestId('trust-badge').textContent();
    if (trust !== 'Trusted') {
      await card.getByRole('button', { name: 'Request trust elevation' }).click();
      await card.getByText('Trust elevation requested.', { exact: false }).waitFor({ timeout: TIMEOUT_MS });
    }
    if (trust === 'Restricted') await card.getByText('Restricted devices can read and write workspace data', { exact: false }).waitFor();

    assert.deepEqual(problems, []);
  });
});
