// How the project register and a project's own screen open over a large
// workspace: a `halvern serve` data folder is filled (straight into its
// database) with a small set (20 projects, 5,000 records) and then a large
// one (2,000 projects, 500,000 records spread over their tab kinds), and each
// screen is opened in headless Chromium from another screen of an already
// loaded page, as the entity screen's measurement does. Prints the median
// and worst of several openings per screen (address change to the first
// card, and to the project's header with its figures), the ratio of the
// large set to the small one, and checks that what was drawn is what was
// stored (the count in the register's header, the project's record total).
//
//   node bench/projects-first-paint.mjs [path/to/halvern]
//
// The executable defaults to $HALVERN_BIN, then build/halvern; Chromium to
// $CHROMIUM_BIN, then /usr/bin/chromium. Target: first paint < 200 ms.
import { execFile } from 'node:child_process';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
process.env.HALVERN_BIN = process.argv[2] ?? process.env.HALVERN_BIN ?? join(root, 'build', 'halvern');
const { launchBrowser, openPage } = await import(join(root, 'ui', 'e2e', 'browser.mjs'));
const { invokeHost, makeDataDir, removeDataDir, signInDemo, startServe, callHost } = await import(join(root, 'ui', 'e2e', 'serve.mjs'));
const execFileAsync = promisify(execFile);

const SETS = [
  { projects: 20, records: 5_000 },
  { projects: 2_000, records: 500_000 },
];
const RUNS = 7;
// The kinds of the project tabs, so every tab has records to count.
const KINDS = ['NOTE', 'TASK', 'RFI', 'PHOTO', 'DOCUMENT', 'DIARY_ENTRY', 'DEFECT', 'TIMESHEET', 'PLANT_ASSET', 'INSPECTION', 'NCR', 'INCIDENT'];

/** Replaces the projects and records with `projects` projects and `records` records spread evenly over them. */
async function fill(databasePath, { projects, records }) {
  const kinds = KINDS.map((kind, index) => `WHEN ${index} THEN '${kind}'`).join(' ');
  const sql = `
    PRAGMA journal_mode = WAL;
    BEGIN;
    DELETE FROM module_entities;
    DELETE FROM projects;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${projects})
    INSERT INTO projects (id, org_id, name, code, client_name, address, status, version, updated_at, classification, tags, archived)
    SELECT printf('bench-prj-%05d', i), 'org-example', printf('Bench project %d', i), printf('PRJ-%06d', i), printf('Client %d', i % 97),
           printf('%d Bench Street, Wagga Wagga %d', i, 2650 + i % 3), CASE i % 4 WHEN 0 THEN 'lead' WHEN 1 THEN 'quoted' WHEN 2 THEN 'under_construction' ELSE 'completed' END,
           1, strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', printf('+%d seconds', i)), 'STANDARD', '["bench"]', CASE WHEN i % 50 = 0 THEN 1 ELSE 0 END
    FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${records})
    INSERT INTO module_entities (id, entity_type, entity_id, organization_id, project_id, name, classification, sync_version, data, created_at, updated_at)
    SELECT printf('bench-rec-%07d', i), CASE i % ${KINDS.length} ${kinds} END, printf('bench-%07d', i), 'org-example',
           printf('bench-prj-%05d', 1 + i % ${projects}), printf('Record %d', i), 'STANDARD', 1,
           printf('{"status":"open","body":"Observation %d on the east boundary"}', i),
           strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', printf('+%d seconds', i)), strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', printf('+%d seconds', i))
    FROM n;
    COMMIT;
    ANALYZE;`;
  await execFileAsync('sqlite3', ['-cmd', '.timeout 30000', databasePath, sql], { maxBuffer: 1 << 20 });
}

/** From an address change to the first moment `ready` holds in the page, in milliseconds. */
async function timeOpening(page, hash, ready) {
  return page.evaluate(
    ({ hash, ready }) =>
      new Promise((resolve) => {
        const check = new Function(`return (${ready})`);
        const start = performance.now();
        const observer = new MutationObserver(() => {
          if (check()) {
            observer.disconnect();
            resolve(performance.now() - start);
          }
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true });
        window.location.hash = hash;
      }),
    { hash, ready },
  );
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], worst: sorted[sorted.length - 1] };
}

async function measure(server, browser, set) {
  const register = [];
  const screen = [];
  const projectId = `bench-prj-${String(Math.ceil(set.projects / 2)).padStart(5, '0')}`;
  for (let run = 0; run < RUNS; run += 1) {
    // A freshly loaded page each time, so no answer comes from the page's cache; the shell shows another screen first.
    const { page } = await openPage(browser.context);
    await page.goto(`${server.url}#/sync`);
    await page.getByRole('heading', { level: 1, name: 'Sync Center' }).waitFor({ timeout: 60_000 });
    register.push(await timeOpening(page, '#/projects', `document.querySelector('[data-testid="project-card"]') !== null`));
    const shown = await page.getByTestId('project-count').textContent();
    await page.goto(`${server.url}#/sync`);
    await page.getByRole('heading', { level: 1, name: 'Sync Center' }).waitFor({ timeout: 60_000 });
    screen.push(
      await timeOpening(page, `#/projects/${projectId}`, `document.querySelector('h1')?.textContent.includes('Bench project') && document.querySelector('.stat-cards') !== null && document.querySelector('[role="tablist"]') !== null`),
    );
    const figures = await page.locator('.stat-card__value').first().textContent();
    await page.close();
    if (run === 0) {
      // The screens drew what was stored: live projects (every 50th is archived) and the project's records.
      assert.equal(shown, `${set.projects - Math.floor(set.projects / 50)} projects`);
      const overview = await invokeHost(server, 'projects.get', { projectId });
      assert.equal(figures, String(overview.recordTotal));
      assert.equal(overview.recordTotal, set.records / set.projects);
    }
  }
  return { register: summary(register), screen: summary(screen) };
}

const dataDir = await makeDataDir();
await callHost(dataDir, 'onboarding.complete');
const server = await startServe(dataDir);
const browser = await launchBrowser();
try {
  await signInDemo(server);
  const { databasePath } = await invokeHost(server, 'app_paths');
  const results = [];
  for (const set of SETS) {
    const started = Date.now();
    await fill(databasePath, set);
    console.log(`# filled ${set.projects} projects and ${set.records} records in ${Date.now() - started} ms`);
    const result = await measure(server, browser, set);
    results.push(result);
    console.log(
      `${String(set.projects).padStart(5)} projects, ${String(set.records).padStart(7)} records: register first card ${result.register.median.toFixed(1)} ms ` +
        `(worst ${result.register.worst.toFixed(1)}), project screen ${result.screen.median.toFixed(1)} ms (worst ${result.screen.worst.toFixed(1)}) — target < 200 ms`,
    );
  }
  const [small, large] = results;
  console.log(
    `ratio large / small: register ${(large.register.median / small.register.median).toFixed(2)}, project screen ${(large.screen.median / small.screen.median).toFixed(2)}`,
  );
} finally {
  await browser.close();
  await server.stop();
  await removeDataDir(dataDir);
}
