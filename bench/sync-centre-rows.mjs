// How the sync centre's table copes with a long queue: the queue of a
// `halvern serve` data folder is filled with N items, the screen is opened in
// headless Chromium and the table is scrolled from top to bottom (the list
// reads further pages on the way). Prints, for 100 and for 10,000 items, the
// rows the page holds in its document, the time to the first row and the
// 95th-percentile frame while scrolling, then the ratio of the two frame
// times (near 1 means the length of the queue does not slow the screen).
//
//   node bench/sync-centre-rows.mjs [path/to/halvern]
//
// The executable defaults to $HALVERN_BIN, then build/halvern; Chromium to
// $CHROMIUM_BIN, then /usr/bin/chromium.
import { execFile } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
process.env.HALVERN_BIN = process.argv[2] ?? process.env.HALVERN_BIN ?? join(root, 'build', 'halvern');
const { launchBrowser, openPage } = await import(join(root, 'ui', 'e2e', 'browser.mjs'));
const { invokeHost, makeDataDir, removeDataDir, signInDemo, startServe } = await import(join(root, 'ui', 'e2e', 'serve.mjs'));
const execFileAsync = promisify(execFile);

const SIZES = [100, 10_000];
const STEP_PX = 400;

/** Replaces the queue with `count` items, a mix of every status, each with a payload of a few hundred bytes. */
async function fillQueue(databasePath, count) {
  const sql = `
    DELETE FROM sync_queue;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
    INSERT INTO sync_queue (id, record_type, record_id, operation, status, version, payload, error, attempts, created_at, updated_at)
    SELECT printf('bench-%06d', i), CASE i % 3 WHEN 0 THEN 'timesheet' WHEN 1 THEN 'site_diary' ELSE 'purchase_order' END,
           printf('rec-%06d', i), CASE i % 3 WHEN 0 THEN 'CREATE' WHEN 1 THEN 'UPDATE' ELSE 'DELETE' END,
           CASE i % 5 WHEN 0 THEN 'PENDING' WHEN 1 THEN 'COMPLETE' WHEN 2 THEN 'FAILED' WHEN 3 THEN 'CONFLICT' ELSE 'SYNCING' END,
           1 + i % 7, printf('{"name":"Item %d","notes":"%s"}', i, printf('%.300c', 'x')),
           CASE i % 5 WHEN 2 THEN 'Rejected: forbidden' ELSE NULL END, i % 6,
           strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d seconds', i)), strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d seconds', i))
    FROM n;`;
  await execFileAsync('sqlite3', [databasePath, sql]);
}

async function measure(server, browser, count) {
  const { databasePath } = await invokeHost(server, 'app_paths');
  await fillQueue(databasePath, count);
  const { page } = await openPage(browser.context);
  const started = Date.now();
  await page.goto(`${server.url.split('#')[0]}#/sync`);
  await page.getByTestId('sync-queue-row').first().waitFor({ timeout: 60_000 });
  const firstRowMs = Date.now() - started;
  // Scrolls a step per frame and records every frame's length, until the
  // table's end (which grows as pages arrive) is reached.
  const result = await page.evaluate(async (step) => {
    const scroller = document.querySelector('[data-testid="sync-queue-rows"]');
    const frames = [];
    let maxRows = 0;
    let last = performance.now();
    let still = 0;
    while (still < 60) {
      const before = scroller.scrollTop;
      scroller.scrollTop = before + step;
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const now = performance.now();
      frames.push(now - last);
      last = now;
      maxRows = Math.max(maxRows, scroller.querySelectorAll('[data-testid="sync-queue-row"]').length);
      still = scroller.scrollTop === before ? still + 1 : 0;
    }
    frames.sort((a, b) => a - b);
    return { p95: frames[Math.floor(frames.length * 0.95)], frames: frames.length, maxRows, height: scroller.scrollHeight };
  }, STEP_PX);
  await page.close();
  return { count, firstRowMs, ...result };
}

const dataDir = await makeDataDir();
const server = await startServe(dataDir);
const browser = await launchBrowser();
try {
  await signInDemo(server);
  const results = [];
  for (const count of SIZES) {
    const result = await measure(server, browser, count);
    results.push(result);
    console.log(
      `${String(count).padStart(6)} items: ${result.maxRows} rows in the document at most, first row after ${result.firstRowMs} ms, ` +
        `p95 frame ${result.p95.toFixed(1)} ms over ${result.frames} frames, list ${result.height} px tall`,
    );
  }
  console.log(`p95 frame ratio ${SIZES[1]} / ${SIZES[0]} items: ${(results[1].p95 / results[0].p95).toFixed(2)}`);
} finally {
  await browser.close();
  await server.stop();
  await removeDataDir(dataDir);
}
