// The entity screen against the real host: a task's life from the keyboard
// (create, edit, a workflow move, archive and restore, delete with its
// confirmation), a move the core refuses shown in the red panel, a link
// that opens a record's form, and the time a 10,000-record list takes to
// show its first rows and to answer a search (printed, never asserted).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { useServedApp } from './fixture.mjs';
import { invokeHost, signInDemo } from './serve.mjs';

const TIMEOUT_MS = 20_000;
const SEEDED = 10_000;

const rows = (page) => page.getByTestId('entity-row');
const rowNamed = (page, name) => rows(page).filter({ hasText: name });

async function openTasks(app) {
  await signInDemo(app.server);
  const { page, problems } = await openPage(app.browser.context);
  await page.goto(`${app.server.url}#/tasks`);
  await page.getByRole('heading', { level: 1, name: 'Tasks' }).waitFor({ timeout: TIMEOUT_MS });
  return { page, problems };
}

/** Saves records through the bridge, a few at a time, as the page would. */
async function seed(server, count, make) {
  const workers = 8;
  let next = 0;
  await Promise.all(
    Array.from({ length: workers }, async () => {
      while (next < count) {
        const index = next++;
        await invokeHost(server, 'workspace.saveEntity', { input: make(index) });
      }
    }),
  );
}

describe('the entity screen', () => {
  const app = useServedApp();

  test('a task is created, edited, moved, archived, restored and deleted from the keyboard', async () => {
    const { page, problems } = await openTasks(app);
    assert.equal(await page.title(), 'Tasks · Halvern');
    await page.getByText('No tasks yet.').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByTestId('entity-count').textContent(), '0 records');
    assert.equal(await page.getByPlaceholder('Search tasks…').count(), 1);
    assert.deepEqual(await page.getByRole('list', { name: 'Tasks figures' }).locator('.stat-card__label').allTextContents(), [
      'Open tasks',
      'Overdue',
      'Critical',
      'Assigned to me',
    ]);

    // Create: the button by keyboard, the form's first field has the focus, Enter saves.
    await page.getByRole('button', { name: 'New Task' }).focus();
    await page.keyboard.press('Enter');
    const form = page.getByTestId('entity-form');
    await form.waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.evaluate(() => document.activeElement?.id.endsWith('-name')), true);
    await page.keyboard.press('Enter');
    await form.getByRole('alert').filter({ hasText: 'Name is required' }).waitFor({ timeout: TIMEOUT_MS });
    await page.keyboard.type('Pour slab');
    await form.getByLabel('Assigned To').fill('Dana Whitlock');
    await form.getByLabel('Priority').selectOption('critical');
    await form.getByLabel('Due Date').fill('2020-01-15');
    await form.getByLabel('Title *').press('Enter');
    await form.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    const row = rowNamed(page, 'Pour slab');
    await row.waitFor({ timeout: TIMEOUT_MS });
    // The focus is back on the button that opened the form.
    await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'New Task', null, { timeout: TIMEOUT_MS });
    assert.equal(await page.getByTestId('entity-count').textContent(), '1 records');
    assert.match(await row.textContent(), /Dana Whitlock.*15 Jan 2020.*open/);
    // The classification is the form's business, not a raw key on every row.
    assert.doesNotMatch(await row.textContent(), /STANDARD/);
    const figures = page.getByRole('list', { name: 'Tasks figures' });
    await figures.getByText('Overdue').waitFor();
    assert.deepEqual(await figures.locator('.stat-card__value').allTextContents(), ['1', '1', '1', '1']);

    // Edit: the form shows the stored values; a cleared field keeps its value.
    await row.getByRole('button', { name: 'Edit: Pour slab' }).click();
    await form.waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await form.getByLabel('Title *').inputValue(), 'Pour slab');
    assert.equal(await form.getByLabel('Priority').inputValue(), 'critical');
    await form.getByLabel('Assigned To').fill('');
    await form.getByLabel('Description').fill('Level 1 slab, east wing');
    assert.deepEqual(await form.getByLabel('Classification').locator('option').allTextContents(), [
      'Public',
      'Standard',
      'Sensitive',
      'Restricted',
      'Highly restricted',
    ]);
    await form.getByRole('button', { name: 'Save' }).click();
    await form.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    assert.match(await row.textContent(), /Dana Whitlock/);
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Edit: Pour slab', null, { timeout: TIMEOUT_MS });

    // A workflow move; the focus stays on the row although its button went.
    await row.getByRole('button', { name: 'Start: Pour slab' }).click();
    await row.getByText('in progress').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await row.getByRole('button', { name: 'Start: Pour slab' }).count(), 0);
    assert.equal(await row.getByRole('button', { name: 'Block: Pour slab' }).count(), 1);
    await page.waitForFunction(() => document.activeElement?.closest('[data-testid="entity-row"]')?.textContent?.includes('Pour slab'), null, {
      timeout: TIMEOUT_MS,
    });

    // Archive hides the row; Show archived brings it back, dimmed, with Restore.
    await row.getByRole('button', { name: 'Archive: Pour slab' }).click();
    await page.getByText('No tasks yet.').waitFor({ timeout: TIMEOUT_MS });
    await page.getByLabel('Show archived').check();
    await row.getByText('Archived').waitFor({ timeout: TIMEOUT_MS });
    assert.match(await row.getAttribute('class'), /archived/);
    await row.getByRole('button', { name: 'Restore: Pour slab' }).click();
    await row.getByRole('button', { name: 'Archive: Pour slab' }).waitFor({ timeout: TIMEOUT_MS });
    await page.getByLabel('Show archived').uncheck();

    // Delete asks first; Cancel keeps the record, Delete removes it.
    await row.getByRole('button', { name: 'Delete: Pour slab' }).click();
    const confirm = page.getByTestId('confirm-delete');
    await confirm.getByRole('heading', { name: 'Delete task?' }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await confirm.getByText('Pour slab').count(), 1);
    await page.keyboard.press('Escape');
    await confirm.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Delete: Pour slab', null, { timeout: TIMEOUT_MS });
    await row.getByRole('button', { name: 'Delete: Pour slab' }).click();
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await page.getByText('No tasks yet.').waitFor({ timeout: TIMEOUT_MS });

    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a new form saves what it shows: the first option of an untouched select and the default status', async () => {
    const { page, problems } = await openTasks(app);
    await page.getByRole('button', { name: 'New Task' }).click();
    const form = page.getByTestId('entity-form');
    await form.waitFor({ timeout: TIMEOUT_MS });
    const shown = { priority: await form.getByLabel('Priority').inputValue(), status: await form.getByLabel('Status').inputValue() };
    await form.getByLabel('Title *').fill('Check scaffold tags');
    await page.keyboard.press('Enter');
    await form.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    await rowNamed(page, 'Check scaffold tags').waitFor({ timeout: TIMEOUT_MS });
    const [saved] = (await invokeHost(app.server, 'workspace.listEntities', { filter: { entityType: 'TASK', search: 'scaffold tags' } })).items;
    assert.deepEqual({ priority: saved.data.priority, status: saved.data.status }, shown);
    assert.equal(shown.priority, 'low');

    // Escape closes the form and gives the focus back to the button that opened it.
    await page.getByRole('button', { name: 'New Task' }).focus();
    await page.keyboard.press('Enter');
    await form.waitFor({ timeout: TIMEOUT_MS });
    await page.keyboard.press('Escape');
    await form.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'New Task', null, { timeout: TIMEOUT_MS });

    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a move the core refuses shows its reason in the red panel, and a focus link opens the record once', async () => {
    const { page, problems } = await openTasks(app);
    // A task starts open and is started through its action.
    const task = await invokeHost(app.server, 'workspace.saveEntity', {
      input: { entityType: 'TASK', name: 'Order bricks', data: { status: 'open' } },
    });
    await invokeHost(app.server, 'workspace.runWorkflowAction', { entityType: 'TASK', entityId: task.entityId, action: 'started' });
    await page.reload();
    const row = rowNamed(page, 'Order bricks');
    await row.getByRole('button', { name: 'Block: Order bricks' }).waitFor({ timeout: TIMEOUT_MS });
    // Someone else completes the task; this page still offers Block.
    await invokeHost(app.server, 'workspace.runWorkflowAction', { entityType: 'TASK', entityId: task.entityId, action: 'completed' });
    await row.getByRole('button', { name: 'Block: Order bricks' }).click();
    const error = page.getByTestId('entity-error');
    await error.waitFor({ timeout: TIMEOUT_MS });
    assert.match(await error.textContent(), /\S/);
    // The list was not re-read for a failure; the next action clears the panel.
    await row.getByRole('button', { name: 'Archive: Order bricks' }).click();
    await error.waitFor({ state: 'detached', timeout: TIMEOUT_MS });

    await page.goto(`${app.server.url.split('?')[0]}#/tasks?focus=${encodeURIComponent(task.entityId)}`);
    const form = page.getByTestId('entity-form');
    await form.getByRole('heading', { name: 'Edit Order bricks' }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.evaluate(() => window.location.hash), '#/tasks');
    await page.keyboard.press('Escape');
    await form.waitFor({ state: 'detached', timeout: TIMEOUT_MS });

    // A deleted record opens nothing.
    await invokeHost(app.server, 'workspace.lifecycleEntity', { entityType: 'TASK', entityId: task.entityId, action: 'delete' });
    await page.goto(`${app.server.url.split('?')[0]}#/notes`);
    await page.getByRole('heading', { level: 1, name: 'Notes' }).waitFor({ timeout: TIMEOUT_MS });
    await page.goto(`${app.server.url.split('?')[0]}#/tasks?focus=${encodeURIComponent(task.entityId)}`);
    await page.getByRole('heading', { level: 1, name: 'Tasks' }).waitFor({ timeout: TIMEOUT_MS });
    await page.waitForFunction(() => window.location.hash === '#/tasks', null, { timeout: TIMEOUT_MS });
    assert.equal(await form.count(), 0);

    assert.deepEqual(problems, []);
    await page.close();
  });

  test(`a list of ${SEEDED} records: first rows and a search, measured`, async () => {
    await signInDemo(app.server);
    const seedStart = Date.now();
    await seed(app.server, SEEDED, (index) => ({
      entityType: 'NOTE',
      name: `Site note ${index}`,
      data: { body: `Observation ${index} on the east boundary`, category: index % 3 === 0 ? 'Safety' : 'General' },
    }));
    console.log(`# seeded ${SEEDED} notes through the bridge in ${Date.now() - seedStart} ms`);

    const { page, problems } = await openPage(app.browser.context);
    // Open another entity screen first, so the figure is the list's own and not the first download of the screen's code.
    await page.goto(`${app.server.url}#/tasks`);
    await page.getByRole('heading', { level: 1, name: 'Tasks' }).waitFor({ timeout: TIMEOUT_MS });

    const firstRows = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const start = performance.now();
          const observer = new MutationObserver(() => {
            if (document.querySelector('[data-entity-type="NOTE"] [data-testid="entity-row"]')) {
              observer.disconnect();
              const total = performance.now() - start;
              // The bridge calls made meanwhile: how much of the figure was the core's answer.
              const calls = performance
                .getEntriesByType('resource')
                .filter((entry) => entry.name.includes('/api/invoke') && entry.startTime >= start)
                .map((entry) => entry.duration);
              resolve({ total, calls });
            }
          });
          observer.observe(document.body, { childList: true, subtree: true });
          window.location.hash = '#/notes';
        }),
    );
    const rendered = await rows(page).count();
    assert.ok(rendered > 0 && rendered < 100, `only the rows in view are in the page (${rendered})`);

    // Scrolling to the end of the loaded rows reads the next page from the core.
    await page.getByTestId('entity-scroll').evaluate((element) => element.scrollTo(0, element.scrollHeight));
    await page.getByTestId('entity-count').filter({ hasText: /^[1-9]\d{2,}\+? records/ }).waitFor({ timeout: TIMEOUT_MS });
    await page.waitForFunction(() => /^(600|1100)\+? records/.test(document.querySelector('[data-testid="entity-count"]')?.textContent ?? ''), null, {
      timeout: TIMEOUT_MS,
    });

    const search = page.getByPlaceholder('Search notes…');
    await search.focus();
    await page.evaluate(() => {
      window.__lastKey = 0;
      document.addEventListener('input', () => (window.__lastKey = performance.now()), true);
    });
    const settled = page.evaluate(
      () =>
        new Promise((resolve) => {
          const check = () => {
            // Every shorter prefix of the search matches more than one note; only the whole text leaves one.
            const shown = document.querySelectorAll('[data-testid="entity-row"]');
            return shown.length === 1 && shown[0].textContent.includes('Site note 4207');
          };
          const observer = new MutationObserver(() => {
            if (window.__lastKey > 0 && check()) {
              observer.disconnect();
              resolve(performance.now() - window.__lastKey);
            }
          });
          observer.observe(document.body, { childList: true, subtree: true, characterData: true });
        }),
    );
    await page.keyboard.type('Site note 4207', { delay: 40 });
    const searchMs = await settled;
    assert.equal(await page.getByTestId('entity-count').textContent(), '1 records');

    console.log(
      `# first rows of ${SEEDED} notes after opening the screen: ${firstRows.total.toFixed(1)} ms (target < 200 ms); ` +
        `bridge calls meanwhile: ${firstRows.calls.map((ms) => `${ms.toFixed(1)} ms`).join(', ')}`,
    );
    console.log(`# search results after the last keystroke: ${searchMs.toFixed(1)} ms (target < 100 ms)`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
