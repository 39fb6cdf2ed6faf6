// The sync centre and the conflict centre against the reference platform:
// two desktops (two `halvern serve` processes with their own data folders)
// signed in at a real `halvern-platform` on loopback edit one record, the
// office desktop's change meets the site desktop's on the platform, and the
// person decides it in the browser.
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { launchBrowser, openPage } from './browser.mjs';
import { callHost, configureHost, invokeHost, makeDataDir, removeDataDir, requireHalvernBin, startServe } from './serve.mjs';

const TIMEOUT_MS = 20_000;
const PASSWORD = 'sync-centre-e2e-pass';
const OFFICE = 'dana.whitlock@example.com';
const SITE = 'marco.feeney@example.com';
const execFileAsync = promisify(execFile);

/** The platform executable: HALVERN_PLATFORM_BIN, else the one built beside HALVERN_BIN. */
function platformBin() {
  const given = process.env.HALVERN_PLATFORM_BIN;
  const bin = given || join(dirname(requireHalvernBin()), 'halvern-platform');
  if (!existsSync(bin)) throw new Error(`no halvern-platform at ${bin}: build it or set HALVERN_PLATFORM_BIN`);
  return bin;
}

/** The reference platform with the demo workspaces, on a free loopback port. */
async function startPlatform() {
  const bin = platformBin();
  const dataDir = await mkdtemp(join(tmpdir(), 'halvern-e2e-platform-'));
  await execFileAsync(bin, ['--data-dir', dataDir, 'seed-demo', '--password', PASSWORD], { timeout: 60_000 });
  const child = spawn(bin, ['--data-dir', dataDir, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  createInterface({ input: child.stderr }).on('line', () => undefined);
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('halvern-platform printed no address')), 30_000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const match = /listening on (http:\/\/\S+)/.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    exited.then(() => reject(new Error('halvern-platform exited before listening')));
  });
  const { client_id: clientId } = JSON.parse(await readFile(join(dataDir, 'platform.json'), 'utf8'));
  return {
    url,
    clientId,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
      await rm(dataDir, { recursive: true, force: true });
    },
  };
}

/**
 * A desktop signed in at the platform: points the host at it, signs in for
 * this launch, and registers the device with the platform as start-up does
 * for a session that exists when the application starts.
 */
async function signInDesktop(server, platform, email) {
  await invokeHost(server, 'identity.login', { email, password: PASSWORD, persistSession: false });
  const login = await fetch(`${platform.url}/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password: PASSWORD, client_id: platform.clientId }),
  }).then((response) => response.json());
  const device = await invokeHost(server, 'devices.current');
  const registered = await fetch(`${platform.url}/api/devices/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${login.access_token}`, 'x-device-id': device.id },
    body: JSON.stringify({
      device_id: device.id,
      hostname: `host-${device.id}`,
      device_name: device.name,
      os: 'Debian 12',
      platform: 'linux',
      desktop_version: '1.0.9',
    }),
  });
  assert.equal(registered.status, 200, await registered.text());
  await invokeHost(server, 'network.probeNow');
}

/** Waits until `check` holds, looking again every 100 ms. */
async function waitUntil(check, timeoutMs = TIMEOUT_MS) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error('timed out waiting');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const note = (entityId, name) => ({ input: { entityType: 'NOTE', entityId, name, data: { body: `${name} — site notes` } } });
const nameOf = async (server, entityId) => (await invokeHost(server, 'workspace.getEntity', { entityType: 'NOTE', entityId }))?.name;

describe('the sync centre and the conflict centre', () => {
  const desks = { platform: undefined, office: undefined, site: undefined, dirs: [], browser: undefined };
  before(async () => {
    desks.platform = await startPlatform();
    for (const which of ['office', 'site']) {
      const dir = await makeDataDir();
      desks.dirs.push(dir);
      // The device's first run is over, so that the signed-in desktop opens in the shell.
      await callHost(dir, 'onboarding.complete');
      await configureHost(dir, { identityBaseUrl: desks.platform.url, platformApiUrl: desks.platform.url, syncTransport: 'platform' });
      desks[which] = await startServe(dir);
    }
    await signInDesktop(desks.office, desks.platform, OFFICE);
    await signInDesktop(desks.site, desks.platform, SITE);
    desks.browser = await launchBrowser();
  });
  after(async () => {
    await desks.browser?.close();
    await desks.office?.stop();
    await desks.site?.stop();
    await desks.platform?.stop();
    for (const dir of desks.dirs) await removeDataDir(dir);
  });

  test('a change made on two desktops is queued, met on the platform, and decided by a manual merge everywhere', async () => {
    const { office, site } = desks;
    await invokeHost(office, 'workspace.saveEntity', note('note-harbour', 'Harbour Road pour'));
    assert.equal((await invokeHost(office, 'sync.runNow')).pushed, 1);
    await invokeHost(site, 'sync.runNow');
    assert.equal(await nameOf(site, 'note-harbour'), 'Harbour Road pour');

    // The site desktop's edit reaches the platform first; the office's waits in its queue.
    await invokeHost(site, 'workspace.saveEntity', note('note-harbour', 'Harbour Road pour (site)'));
    assert.equal((await invokeHost(site, 'sync.runNow')).pushed, 1);
    await invokeHost(office, 'workspace.saveEntity', note('note-harbour', 'Harbour Road pour (office)'));

    const { page, problems } = await openPage(desks.browser.context);
    await page.goto(`${office.url.split('#')[0]}#/sync`);
    await page.getByRole('heading', { level: 1, name: 'Sync Center' }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(
      await page.getByTestId('sync-transport-line').textContent(),
      'Every local change is queued, versioned and auditable. Transport: platform API.',
    );
    const rows = page.getByTestId('sync-queue-row');
    const queued = rows.filter({ hasText: 'note-harbour' }).and(page.locator('[data-status="PENDING"]'));
    await queued.waitFor({ timeout: TIMEOUT_MS });
    assert.match(await queued.textContent(), /UPDATE/);
    assert.equal(await page.getByTestId('counter-queued').locator('.sync-counter__value').textContent(), '1');

    // The Queued tab keeps it; the Failed tab has nothing and says so.
    await page.getByRole('tab', { name: 'Failed' }).click();
    await page.getByText('Local changes made while offline appear here until they push.').waitFor({ timeout: TIMEOUT_MS });
    await page.getByRole('tab', { name: 'All' }).click();
    await page.getByRole('searchbox', { name: 'Search the queue' }).fill('(OFFICE)');
    await queued.waitFor({ timeout: TIMEOUT_MS });

    const syncNow = page.getByTestId('sync-now');
    assert.equal(await syncNow.getAttribute('title'), 'Drain the queue now');
    await syncNow.click();
    await rows.and(page.locator('[data-status="CONFLICT"]')).first().waitFor({ timeout: TIMEOUT_MS });
    await page.getByTestId('counter-conflicts').getByText('1').waitFor({ timeout: TIMEOUT_MS });
    assert.match(await page.getByTestId('sync-events').textContent(), /Server conflict/);

    await page.goto(`${office.url.split('#')[0]}#/admin/conflicts`);
    await page.getByRole('heading', { level: 1, name: 'Conflict Center' }).waitFor({ timeout: TIMEOUT_MS });
    const card = page.getByTestId('server-conflict');
    await card.waitFor({ timeout: TIMEOUT_MS });
    // The record by its name, the person by theirs, the fields by their labels: no ids, no JSON.
    await card.getByTestId('conflict-title').filter({ hasText: 'Harbour Road pour (office)' }).waitFor({ timeout: TIMEOUT_MS });
    await card.getByText(/changed by you \(Dana Whitlock\)/).waitFor({ timeout: TIMEOUT_MS });
    assert.match(await card.textContent(), /Note · this device v\d+, platform v\d+ · changed by you \(Dana Whitlock\) on [^·]+ · /);
    assert.doesNotMatch(await card.innerText(), /note-harbour|usr-|[{}]/);
    const differing = card.locator('tr[data-differs="true"]');
    assert.ok((await differing.count()) >= 1, 'the differing fields are highlighted');
    const nameRow = card.locator('tr[data-field="name"]');
    assert.match(await nameRow.locator('th').textContent(), /^[A-Z][a-z]/, 'the field is labelled, not keyed');
    assert.match(await page.getByTestId('local-conflicts').textContent(), /Conflict.*Note: Harbour Road pour \(office\)/);

    // Export downloads the conflict as indented JSON; Export and Audit both leave an audit entry.
    const conflictId = await card.getAttribute('data-conflict-id');
    const [saved] = await Promise.all([page.waitForEvent('download'), card.getByRole('button', { name: 'Export' }).click()]);
    assert.equal(saved.suggestedFilename(), `conflict-${conflictId}.json`);
    const exported = await readFile(await saved.path(), 'utf8');
    assert.match(exported, /^\{\n  "conflict_id"/);
    assert.equal(JSON.parse(exported).entity_id, 'note-harbour');
    await card.getByRole('button', { name: 'Audit' }).click();
    const { databasePath } = await invokeHost(office, 'app_paths');
    const audited = async () =>
      (
        await execFileAsync('sqlite3', [
          databasePath,
          "SELECT action || ' ' || entity_type || ' ' || entity_id || ' ' || COALESCE(metadata, '') FROM audit_log WHERE action LIKE 'conflict.%' ORDER BY action",
        ])
      ).stdout.trim();
    await waitUntil(async () => (await audited()).split('\n').length === 2);
    const [auditLine, exportLine] = (await audited()).split('\n');
    assert.match(auditLine, new RegExp(`^conflict\\.audited note note-harbour .*"conflict_id":"${conflictId}".*"level":"SUGGESTED_MERGE"`));
    assert.match(exportLine, /^conflict\.exported note note-harbour /);

    // A cut-off record typed in the advanced editor is refused in the page and nothing is sent.
    await card.getByText('Advanced: edit the merged record as JSON').click();
    const box = card.locator('textarea');
    const draft = JSON.parse(await box.inputValue());
    assert.equal(draft.name, 'Harbour Road pour (office)', 'the draft carries the local values of the differing fields');
    await box.fill('{"total":');
    await card.getByRole('button', { name: 'Save the JSON' }).click();
    const error = page.getByTestId('conflict-error');
    await error.waitFor({ timeout: TIMEOUT_MS });
    assert.match(await error.textContent(), /JSON/);
    assert.equal(await card.count(), 1);

    // Field by field instead: the platform's name, this device's other values.
    await nameRow.getByRole('radio', { name: /keep the platform's value/ }).check();
    await card.getByRole('button', { name: 'Save my choices' }).click();
    await page.getByText('No open conflicts.').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await error.count(), 0);

    await invokeHost(office, 'sync.runNow');
    await invokeHost(site, 'sync.runNow');
    assert.equal(await nameOf(office, 'note-harbour'), 'Harbour Road pour (site)');
    assert.equal(await nameOf(site, 'note-harbour'), 'Harbour Road pour (site)');
    assert.deepEqual(problems, []);
  });
});
