// The shared set-up of an end-to-end suite: a fresh data folder, `halvern
// serve` on it and a headless browser, all torn down after the suite.
import { after, before } from 'node:test';
import { launchBrowser } from './browser.mjs';
import { callHost, makeDataDir, removeDataDir, startServe } from './serve.mjs';

/**
 * Registers the suite's before/after hooks and returns the live fixture:
 * `{ dataDir, server, browser }`, filled in once `before` has run. A test may
 * replace `server` (to restart it); whatever is there at the end is stopped.
 * `prepare(dataDir)` runs before the server starts (e.g. to damage the database).
 * The device's first run is marked finished beforehand, so that a sign-in
 * lands in the shell, unless `firstRun` asks for the first-run screens.
 */
export function useServedApp({ prepare, firstRun = false } = {}) {
  const app = { dataDir: undefined, server: undefined, browser: undefined };
  before(async () => {
    app.dataDir = await makeDataDir();
    if (!firstRun && !prepare) await callHost(app.dataDir, 'onboarding.complete');
    if (prepare) await prepare(app.dataDir);
    app.server = await startServe(app.dataDir);
    app.browser = await launchBrowser();
  });
  after(async () => {
    await app.browser?.close();
    await app.server?.stop();
    await removeDataDir(app.dataDir);
  });
  return app;
}
