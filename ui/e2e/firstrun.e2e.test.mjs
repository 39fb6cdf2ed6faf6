// The first run of a fresh data folder, driven in headless Chromium against
// the real executable in browser mode: the demo door with its orientation,
// and a real account on the reference platform through the set-up wizard.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { openPage } from './browser.mjs';
import { useServedApp } from './fixture.mjs';
import { configureHost, invokeHost, requireHalvernBin } from './serve.mjs';

const TIMEOUT_MS = 30_000;
const execFileAsync = promisify(execFile);

/** The reference platform beside the executable under test (or where HALVERN_PLATFORM_BIN says). */
function requirePlatformBin() {
  const bin = process.env.HALVERN_PLATFORM_BIN ?? join(dirname(requireHalvernBin()), 'halvern-platform');
  if (!existsSync(bin)) throw new Error(`The reference platform is not at ${bin}: build halvern-platform or set HALVERN_PLATFORM_BIN`);
  return bin;
}

/** Starts the reference platform on a free port over its own folder, with one owner account. */
async function startPlatform(account) {
  const bin = requirePlatformBin();
  const dataDir = await mkdtemp(join(tmpdir(), 'halvern-platform-e2e-'));
  await execFileAsync(bin, ['--data-dir', dataDir, 'add-user', '--email', account.email, '--name', account.name,
    '--password', account.password, '--tenant', account.tenant, '--role', 'owner'], { timeout: TIMEOUT_MS });
  const child = spawn(bin, ['--data-dir', dataDir, '--host', '127.0.0.1', '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.resume();
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('halvern-platform printed no address')), TIMEOUT_MS);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.once('exit', (code) => reject(new Error(`halvern-platform exited with ${code}`)));
  });
  return {
    url,
    stop: async () => {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      await rm(dataDir, { recursive: true, force: true });
    },
  };
}

async function signInThroughTheForm(page, url, { email, password, demo }) {
  await page.goto(`${url}#/sign-in`);
  // The sign-in screen opens at its welcome; its "Sign in" door leads to the form.
  await page.getByRole('heading', { level: 1, name: 'Welcome to Halvern' }).waitFor({ timeout: TIMEOUT_MS });
  await page.getByRole('main').getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByRole('heading', { level: 1, name: 'Sign in to your workspace' }).waitFor({ timeout: TIMEOUT_MS });
  await page.getByLabel('Work email').fill(email);
  await page.getByLabel('Password', { exact: true }).fill(password);
  if (demo) await page.getByLabel('Demo mode').check();
  // These runs have no credential store: the session stays in memory.
  await page.getByLabel('Keep me signed in').uncheck();
  await page.getByRole('main').getByRole('button', { name: 'Sign in' }).click();
}

describe('the first run of a demo session', () => {
  const app = useServedApp({ firstRun: true });

  test('the orientation opens over the seeded workspace and leads to its dashboard', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await signInThroughTheForm(page, app.server.url, { email: 'jane.citizen@example.org', password: 'demo-pass', demo: true });

    await page.getByRole('heading', { level: 1, name: 'Welcome to your demo workspace' }).waitFor({ timeout: TIMEOUT_MS });
    assert.match(await page.locator('.first-run__lead').textContent(), /sample workspace is loaded/);
    for (const card of ['Start at Dashboard', 'Try Industry', 'Check Intelligence']) {
      assert.equal(await page.getByRole('heading', { level: 2, name: card }).count(), 1, card);
    }
    await page.getByRole('button', { name: 'Open my workspace' }).click();

    await page.getByRole('heading', { level: 1, name: "G'day, jane" }).waitFor({ timeout: TIMEOUT_MS });
    // The seeded variation and claim wait on the demo administrator.
    await page.getByText('VAR-003 — approve variation').waitFor({ timeout: TIMEOUT_MS });
    await page.getByText('Claim 3 — Frame — certify claim').waitFor({ timeout: TIMEOUT_MS });
    // Items link only to screens this build has; the rest are plain text, never a way to the not-found screen.
    const list = page.getByTestId('waiting-on-me');
    const hrefs = await list.locator('a').evaluateAll((links) => links.map((link) => link.getAttribute('href')));
    assert.ok((await list.locator('li').count()) > hrefs.length || hrefs.length > 0, 'the list shows items');
    for (const href of new Set(hrefs)) {
      await page.evaluate((hash) => (window.location.hash = hash), href);
      await page.getByRole('heading', { level: 1 }).first().waitFor({ timeout: TIMEOUT_MS });
      assert.equal(await page.getByRole('heading', { level: 1, name: '404' }).count(), 0, `${href} leads to the not-found screen`);
    }
    await page.evaluate(() => (window.location.hash = '#/'));

    // The first run is over for this device: a reload goes straight to the dashboard.
    await page.reload();
    await page.getByRole('heading', { level: 1, name: "G'day, jane" }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal((await invokeHost(app.server, 'onboarding.status')).firstRunComplete, true);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('the first run of a new business on the reference platform', () => {
  const account = { email: 'nina@ridgeline.example.com', name: 'Nina Ridge', password: 'ridgeline-pass-1', tenant: 'Ridgeline Homes' };
  let platform;
  // The machine's operator points the device at the platform before it starts.
  const app = useServedApp({
    firstRun: true,
    prepare: async (dataDir) => {
      platform = await startPlatform(account);
      await configureHost(dataDir, { identityBaseUrl: platform.url, platformApiUrl: platform.url });
    },
  });
  after(async () => {
    await platform?.stop();
  });

  test('sign-in, the ten-step wizard with a first project, then the dashboard', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await signInThroughTheForm(page, app.server.url, { email: account.email, password: account.password, demo: false });

    // The platform's session names no organisation and the company settings are empty.
    await page.getByRole('heading', { level: 1, name: 'Set up your business' }).waitFor({ timeout: TIMEOUT_MS });
    const step = page.getByTestId('wizard-step');
    const next = page.getByRole('button', { name: 'Next' });
    assert.equal(await step.textContent(), '1 · Business type');
    assert.equal(await page.getByRole('button', { name: 'Back' }).isDisabled(), true);
    await page.getByLabel(/^Builder/).check();
    await next.click();

    // A refused save keeps the person on the step with what they typed.
    await step.getByText('2 · Business identity').waitFor({ timeout: TIMEOUT_MS });
    await page.getByLabel('Company name').fill('Ridgeline Homes');
    await page.getByRole('heading', { level: 1, name: 'Set up Ridgeline Homes' }).waitFor({ timeout: TIMEOUT_MS });
    await page.getByLabel('ABN').fill('51 824 753 556');
    await page.getByLabel('Email').fill('office@ridgeline');
    await next.click();
    await page.getByRole('alert').getByText('Enter a valid email').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await step.textContent(), '2 · Business identity');
    await page.getByLabel('Email').fill('office@ridgeline.example.com');
    await page.getByLabel('State').selectOption('QLD');
    await next.click();

    await step.getByText('3 · Directory listing').waitFor({ timeout: TIMEOUT_MS });
    await page.getByRole('button', { name: 'Back' }).click();
    await step.getByText('2 · Business identity').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByLabel('ABN').inputValue(), '51 824 753 556');
    await next.click();
    await step.getByText('3 · Directory listing').waitFor({ timeout: TIMEOUT_MS });
    await page.getByRole('button', { name: 'Skip' }).click();
    await step.getByText('4 · Industry pack').waitFor({ timeout: TIMEOUT_MS });
    await page.getByText('carpentry · plumbing · electrical · roofing').waitFor({ timeout: TIMEOUT_MS });
    await next.click();
    await step.getByText('5 · Numbering').waitFor({ timeout: TIMEOUT_MS });
    await next.click();

    await step.getByText('6 · First project').waitFor({ timeout: TIMEOUT_MS });
    await page.getByLabel('Project name').fill('Wattlebird Crescent Home');
    await page.getByLabel('Client').fill('Sophie Tran');
    await page.getByLabel('Site address').fill('14 Wattlebird Crescent, Narangba QLD 4504');
    await next.click();

    await step.getByText('7 · Cost codes').waitFor({ timeout: TIMEOUT_MS });
    await page.getByLabel(/04000/).uncheck();
    await next.click();
    await step.getByText('8 · Team').waitFor({ timeout: TIMEOUT_MS });
    await page.getByLabel('Worker 1 name').fill('Ana Folau');
    await page.getByRole('button', { name: 'Add worker' }).click();
    await page.getByLabel('Worker 2 name').fill('Ravi Das');
    await page.getByLabel('Worker 2 trade').selectOption('electrician');
    await next.click();

    await step.getByText('9 · Invite user').waitFor({ timeout: TIMEOUT_MS });
    await page.getByLabel('Work email').fill('sam@ridgeline.example.com');
    await next.click();

    await step.getByText('10 · Done').waitFor({ timeout: TIMEOUT_MS });
    const summary = (await page.getByTestId('wizard-summary').textContent()) ?? '';
    for (const line of ['Company: Ridgeline Homes', 'Industry pack: Residential Construction',
      'First project: Wattlebird Crescent Home', '11 cost codes ready', '2 workers added to the team',
      'Invitation sent to sam@ridgeline.example.com']) {
      assert.ok(summary.includes(line), `${line} missing from: ${summary}`);
    }
    assert.equal(await page.getByRole('button', { name: 'Skip' }).count(), 0);
    await page.getByRole('button', { name: 'Start working' }).click();
    await page.getByRole('heading', { level: 1, name: "G'day, Nina" }).waitFor({ timeout: TIMEOUT_MS });

    // What the wizard saved is in the workspace and the settings.
    const company = (await invokeHost(app.server, 'settings.get')).settings.company;
    assert.equal(company.name, 'Ridgeline Homes');
    assert.equal(company.abn, '51 824 753 556');
    const projects = await invokeHost(app.server, 'workspace.searchAll', { q: 'Wattlebird' });
    assert.ok(projects.some((hit) => hit.kind === 'PROJECT' && hit.title === 'Wattlebird Crescent Home'), JSON.stringify(projects));
    assert.deepEqual(problems, []);
    await page.close();
  });
});
