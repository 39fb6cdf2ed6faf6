// Launches the system Chromium through playwright-core. No browser is ever
// downloaded: the path comes from CHROMIUM_BIN or the Debian package.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** A browser with a profile of its own, so no test sees another's session storage. */
export async function launchBrowser() {
  const profileDir = await mkdtemp(join(tmpdir(), 'halvern-chromium-'));
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profileDir, { recursive: true, force: true });
    },
  };
}

/**
 * Opens a page that records what a person would not see but a fault leaves
 * behind: uncaught errors and content-security-policy violations.
 */
export async function openPage(context) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' && /Content Security Policy|Refused to/i.test(message.text())) {
      problems.push(`csp: ${message.text()}`);
    }
  });
  return { page, problems };
}

/**
 * Holds back the page's calls of one host command until `release()`, so a
 * test can look at the screen start-up shows meanwhile. The calls themselves
 * reach the real host unchanged once released.
 */
export async function holdCommand(page, name) {
  const held = [];
  let holding = true;
  await page.route('**/api/invoke', (route) => {
    if (holding && route.request().postDataJSON()?.name === name) held.push(route);
    else route.continue();
  });
  return {
    async release() {
      holding = false;
      await Promise.all(held.splice(0).map((route) => route.continue()));
      await page.unroute('**/api/invoke');
    },
  };
}
