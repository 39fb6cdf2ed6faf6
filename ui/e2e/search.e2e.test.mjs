// The search over the seeded demo workspace, driven from the keyboard: Ctrl+K
// over another screen, typing, the arrows and Enter opening the record on its
// screen; Escape giving the focus back; the Search screen's kind toggles and
// classification filter; an entity list narrowed to one project; and no
// search while the PIN screen covers the application.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { useServedApp } from './fixture.mjs';
import { invokeHost, signInDemo } from './serve.mjs';

const TIMEOUT_MS = 20_000;

const active = (page) =>
  page.evaluate(() => ({
    box: document.activeElement?.hasAttribute('data-search-box') ?? false,
    label: document.activeElement?.getAttribute('aria-label') ?? null,
    text: document.activeElement?.textContent?.trim() ?? '',
  }));

/** The highlighted hit's accessible name. */
const highlighted = (scope) => scope.locator('[role="option"][aria-selected="true"]').getAttribute('aria-label');

describe('the search', () => {
  const app = useServedApp({ firstRun: true });

  before(async () => {
    // The demo session's first run writes the demo workspace.
    await signInDemo(app.server);
    const probe = await invokeHost(app.server, 'onboarding.probe');
    assert.equal(probe.outcome, 'demo');
    await invokeHost(app.server, 'onboarding.complete');
  });

  test('Ctrl+K opens it over the screen; typing, the arrows and Enter open the record on its screen', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(`${app.server.url}#/notes`);
    await page.getByRole('heading', { level: 1, name: 'Notes' }).waitFor({ timeout: TIMEOUT_MS });

    // Escape closes it and gives the focus back to where it was.
    const notesBox = page.getByPlaceholder('Search notes…');
    await notesBox.focus();
    await page.keyboard.press('Control+k');
    const palette = page.getByTestId('search-palette');
    await palette.waitFor({ timeout: TIMEOUT_MS });
    await page.waitForFunction(() => document.activeElement?.hasAttribute('data-search-box'), null, { timeout: TIMEOUT_MS });
    await palette.getByText('Type to search the whole workspace.').waitFor();
    await page.keyboard.press('Escape');
    await palette.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder') === 'Search notes…', null, { timeout: TIMEOUT_MS });

    // The box searches as it is typed into: a task, a diary entry and the project they belong to.
    await page.keyboard.press('Control+K');
    await palette.waitFor({ timeout: TIMEOUT_MS });
    await page.waitForFunction(() => document.activeElement?.hasAttribute('data-search-box'), null, { timeout: TIMEOUT_MS });
    await page.keyboard.type('heritage');
    const hits = palette.getByTestId('search-hit');
    const task = hits.filter({ hasText: 'Send heritage report to council' });
    await task.waitFor({ timeout: TIMEOUT_MS });
    assert.match(await task.getAttribute('aria-label'), /^Task: Send heritage report to council, Moseley Street Cottage Extension$/);
    assert.match(await task.textContent(), /Moseley Street Cottage Extension/);
    const diary = hits.filter({ hasText: 'Works paused' });
    assert.equal(await diary.getAttribute('aria-label'), 'Diary: Works paused, Moseley Street Cottage Extension');
    // Grouped by kind under the kind's label; the first hit is highlighted.
    const names = await hits.evaluateAll((rows) => rows.map((row) => row.getAttribute('aria-label')));
    assert.ok(names.length >= 2, names.join(' | '));
    assert.equal(await highlighted(palette), names[0]);

    // The arrows walk the hits in the order shown and stop at the ends.
    await page.keyboard.press('ArrowUp');
    assert.equal(await highlighted(palette), names[0]);
    const taskAt = names.indexOf('Task: Send heritage report to council, Moseley Street Cottage Extension');
    for (let step = 0; step < taskAt; step += 1) await page.keyboard.press('ArrowDown');
    assert.equal(await highlighted(palette), names[taskAt]);
    assert.equal((await active(page)).box, true);

    // Enter opens the task on the Tasks screen, its form open.
    await page.keyboard.press('Enter');
    await palette.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    await page.getByRole('heading', { level: 1, name: 'Tasks' }).waitFor({ timeout: TIMEOUT_MS });
    const form = page.getByTestId('entity-form');
    await form.waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await form.getByLabel('Title *').inputValue(), 'Send heritage report to council');
    // The record's address is used once and dropped.
    await page.waitForFunction(() => !window.location.hash.includes('focus='), null, { timeout: TIMEOUT_MS });
    await form.getByRole('button', { name: 'Cancel' }).click();

    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the Search screen lists every defect with only Defect chosen, and filters by classification', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(`${app.server.url}#/search`);
    await page.getByRole('heading', { level: 1, name: 'Search' }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.title(), 'Search · Halvern');
    await page.getByText('Unified search across the workspace').waitFor();
    // The box has the focus on opening.
    await page.waitForFunction(() => document.activeElement?.hasAttribute('data-search-box'), null, { timeout: TIMEOUT_MS });
    assert.equal(await page.getByRole('combobox', { name: 'Search' }).getAttribute('placeholder'), 'Search projects, documents, photos, RFIs, diary, notes…');
    await page.getByText('Type to search the whole workspace.').waitFor();

    // One toggle per kind, in the given order.
    const kinds = page.getByRole('group', { name: 'Kinds' }).getByRole('button');
    assert.equal(await kinds.count(), 148);
    assert.deepEqual((await kinds.allTextContents()).slice(0, 5), ['Project', 'Document', 'Photo', 'Diary', 'RFI']);

    // Only Defect, an empty box: every defect, newest first, in one group.
    const defect = page.getByRole('group', { name: 'Kinds' }).getByRole('button', { name: 'Defect', exact: true });
    await defect.click();
    assert.equal(await defect.getAttribute('aria-pressed'), 'true');
    const hits = page.getByTestId('search-hit');
    await page.getByText('3 matches').waitFor({ timeout: TIMEOUT_MS });
    assert.deepEqual(await hits.evaluateAll((rows) => rows.map((row) => row.dataset.kind)), ['DEFECT', 'DEFECT', 'DEFECT']);
    assert.deepEqual((await hits.locator('.search-hit__title').allTextContents()).sort(), ['DEF-021', 'DEF-030', 'DEF-031']);
    assert.deepEqual(await page.locator('.search__group-head').allTextContents(), ['Defect3']);

    // The kinds filter narrows the buttons; the chosen kind is shown above them and can be dropped there.
    await page.getByLabel('Filter kinds').fill('hold');
    assert.deepEqual(await kinds.allTextContents(), ['Hold Point']);
    await page.getByRole('list', { name: 'Chosen kinds' }).getByText('Defect').waitFor();

    // A classification no defect has: no matches.
    await page.getByLabel('Classification').selectOption('HIGHLY_RESTRICTED');
    await page.getByText('No matches.').waitFor({ timeout: TIMEOUT_MS });
    await page.getByLabel('Classification').selectOption('');
    await page.getByText('3 matches').waitFor({ timeout: TIMEOUT_MS });
    await page.getByRole('button', { name: 'Remove Defect' }).click();
    await page.getByText('Type to search the whole workspace.').waitFor({ timeout: TIMEOUT_MS });

    // Ctrl+K on the Search screen takes the focus back to its box.
    await page.getByLabel('Filter kinds').focus();
    await page.keyboard.press('Control+k');
    await page.waitForFunction(() => document.activeElement?.hasAttribute('data-search-box'), null, { timeout: TIMEOUT_MS });
    assert.equal(await page.getByTestId('search-palette').count(), 0);

    assert.deepEqual(problems, []);
    await page.close();
  });

  test('an entity list is narrowed to one project', async () => {
    const { page, problems } = await openPage(app.browser.context);
    await page.goto(`${app.server.url}#/tasks`);
    await page.getByRole('heading', { level: 1, name: 'Tasks' }).waitFor({ timeout: TIMEOUT_MS });
    const rows = page.getByTestId('entity-row');
    await page.getByTestId('entity-count').filter({ hasText: '5 records' }).waitFor({ timeout: TIMEOUT_MS });
    const project = page.getByLabel('Project', { exact: true });
    assert.equal(await project.inputValue(), '');
    assert.equal(await project.locator('option').first().textContent(), 'All projects');
    const castleHill = await project.locator('option', { hasText: 'Carramar Avenue Knockdown Rebuild' }).getAttribute('value');
    await project.selectOption(castleHill);
    await page.getByTestId('entity-count').filter({ hasText: '1 records' }).waitFor({ timeout: TIMEOUT_MS });
    assert.match(await rows.first().textContent(), /Book electrical rough-in inspection/);
    await project.selectOption('');
    await page.getByTestId('entity-count').filter({ hasText: '5 records' }).waitFor({ timeout: TIMEOUT_MS });

    assert.deepEqual(problems, []);
    await page.close();
  });

  test('Ctrl+K does nothing while the PIN screen covers the application', async () => {
    await invokeHost(app.server, 'identity.logout');
    const { page, problems } = await openPage(app.browser.context);
    await page.goto(`${app.server.url}#/sign-in`);
    await page.getByRole('heading', { level: 1, name: 'Welcome to Halvern' }).waitFor({ timeout: TIMEOUT_MS });
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByLabel('Work email').fill('dana.whitlock@example.com');
    await page.getByLabel('Password', { exact: true }).fill('demo1234');
    await page.getByLabel('Demo mode').check();
    await page.getByLabel('Require app PIN to unlock').check();
    await page.getByRole('main').getByRole('button', { name: 'Sign in', exact: true }).click();

    const setup = page.getByTestId('pin-setup');
    await setup.waitFor({ timeout: TIMEOUT_MS });
    const pin = setup.getByPlaceholder('New PIN');
    await pin.focus();
    // The shell is there under the cover (its search button too), out of reach.
    await page.locator('.search-trigger').waitFor({ state: 'attached', timeout: TIMEOUT_MS });
    await page.keyboard.press('Control+k');
    await page.waitForTimeout(300);
    assert.equal(await page.getByTestId('search-palette').count(), 0);
    assert.equal(await pin.evaluate((field) => field === document.activeElement), true);

    assert.deepEqual(problems, []);
    await page.close();
  });
});
