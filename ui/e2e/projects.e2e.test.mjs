// The project register and a project's own screen against the real host: a
// project created with the form (a new client assigned on the way) shows on
// the register with its region, opens its screen, takes a note in its Notes
// tab, exports its Project Safe archive, is archived and restored, and a
// delete that protected records block names what blocks it. With HALVERN_SCREENSHOTS=DIR the register, the form
// and the workspace are saved there at 1400×900 and 1100×700.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { useServedApp } from './fixture.mjs';
import { invokeHost, signInDemo } from './serve.mjs';

const TIMEOUT_MS = 20_000;
const SIZES = [
  [1400, 900],
  [1100, 700],
];

async function screenshots(page, name) {
  const dir = process.env.HALVERN_SCREENSHOTS;
  if (!dir) return;
  await mkdir(dir, { recursive: true });
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.screenshot({ path: join(dir, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1400, height: 900 });
}

describe('projects', () => {
  const app = useServedApp();

  test('a project is created, opened, noted, archived, restored, and its blocked delete says why', async () => {
    await signInDemo(app.server);
    const { page, problems } = await openPage(app.browser.context);
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(`${app.server.url}#/projects`);
    await page.getByRole('heading', { level: 1, name: 'Projects' }).waitFor({ timeout: TIMEOUT_MS });
    await page.getByText('No projects found.').waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByTestId('project-count').textContent(), '0 projects');

    // The form: a name is required; a new client is created and assigned.
    await page.getByRole('button', { name: 'New Project' }).click();
    const form = page.getByTestId('project-form');
    await form.getByRole('heading', { name: 'New Project' }).waitFor({ timeout: TIMEOUT_MS });
    await form.getByRole('button', { name: 'Save Project' }).click();
    await form.getByRole('alert').filter({ hasText: 'Project name is required' }).waitFor({ timeout: TIMEOUT_MS });
    await form.getByLabel('Project Name *').fill('Harbour Lofts');
    await form.getByLabel('Address', { exact: true }).fill('3 Baylis St, Wagga Wagga 2650');
    await form.getByText('No matching clients.').waitFor({ timeout: TIMEOUT_MS });
    await form.getByRole('button', { name: 'New client' }).click();
    await form.getByLabel('Name *', { exact: true }).fill('Harlow Group');
    await form.getByLabel('Email', { exact: true }).fill('office@harlow.example');
    await form.getByRole('button', { name: 'Create & assign' }).click();
    await form.getByRole('button', { name: 'Clear client' }).waitFor({ timeout: TIMEOUT_MS });
    await form.getByLabel('Status', { exact: true }).selectOption('quoted');
    await form.getByLabel('Tags (comma-separated)').fill('steel, coastal');
    // "+" adds a project type to the settings and selects it.
    await form.getByRole('button', { name: 'Add a project type' }).click();
    await form.getByLabel('New type name').fill('Granny Flat');
    await form.getByRole('button', { name: 'Add', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="project-form"] select[id$="-projectType"]')?.value === 'Granny Flat', null, {
      timeout: TIMEOUT_MS,
    });
    await screenshots(page, 'project-form');
    await form.getByRole('button', { name: 'Save Project' }).click();
    await form.waitFor({ state: 'detached', timeout: TIMEOUT_MS });

    const card = page.getByTestId('project-card').filter({ hasText: 'Harbour Lofts' });
    await card.waitFor({ timeout: TIMEOUT_MS });
    const cardText = await card.textContent();
    assert.match(cardText, /Harlow Group/);
    assert.match(cardText, /Quoted/);
    assert.match(cardText, /NSW/, 'Wagga Wagga 2650 is in New South Wales');
    assert.match(cardText, /steel.*coastal/);
    const settings = await invokeHost(app.server, 'settings.get');
    assert.ok(settings.settings.projects.types.includes('Granny Flat'));
    assert.equal(await page.getByTestId('project-count').textContent(), '1 project');
    const [client] = (await invokeHost(app.server, 'workspace.listEntities', { filter: { entityType: 'CLIENT' } })).items;
    assert.equal(client.name, 'Harlow Group');
    assert.ok(client.data.primaryContact, 'the new client has its primary contact');
    await screenshots(page, 'project-register');

    // The project's own screen, and a note made in its Notes tab belongs to it.
    await card.getByRole('link', { name: 'Harbour Lofts' }).click();
    await page.getByRole('heading', { level: 1, name: /Harbour Lofts/ }).waitFor({ timeout: TIMEOUT_MS });
    assert.equal(await page.getByRole('link', { name: 'All projects' }).count(), 1);
    await page.getByRole('heading', { name: 'Folders' }).waitFor({ timeout: TIMEOUT_MS });
    await page.getByText('Site Diary', { exact: true }).first().waitFor({ timeout: TIMEOUT_MS });
    await screenshots(page, 'project-workspace');
    const project = (await invokeHost(app.server, 'projects.list', {})).items[0].project;
    await page.getByRole('tab', { name: 'Notes' }).click();
    await page.getByRole('button', { name: 'New Note' }).click();
    const noteForm = page.getByTestId('entity-form');
    await noteForm.getByLabel('Title *').fill('Gate code 4412');
    await noteForm.getByRole('button', { name: 'Save' }).click();
    await page.getByTestId('entity-row').filter({ hasText: 'Gate code 4412' }).waitFor({ timeout: TIMEOUT_MS });
    const notes = await invokeHost(app.server, 'workspace.listEntities', { filter: { entityType: 'NOTE', projectId: project.id } });
    assert.deepEqual(
      notes.items.map((note) => note.name),
      ['Gate code 4412'],
    );
    await page.getByRole('tab', { name: 'Activity' }).click();
    await page.getByTestId('activity-row').first().waitFor({ timeout: TIMEOUT_MS });
    assert.match(await page.locator('.project-activity').textContent(), /project\.created/);

    // Project Safe: in the browser the core's archive is downloaded, and the export is in the trail.
    await page.getByRole('tab', { name: 'Project Safe' }).click();
    const downloading = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Export .hvpk' }).click();
    const download = await downloading;
    assert.match(download.suggestedFilename(), /\.hvpk$/);
    await page.getByText('Archive exported.').waitFor({ timeout: TIMEOUT_MS });
    const trail = await invokeHost(app.server, 'workspace.activityForProject', { projectId: project.id });
    assert.ok(trail.some((event) => event.action === 'export.project_safe'));

    // Archive hides the card; Show archived brings it back, dimmed, to be restored.
    await page.getByRole('link', { name: 'All projects' }).click();
    await card.waitFor({ timeout: TIMEOUT_MS });
    await card.getByRole('button', { name: 'Archive: Harbour Lofts' }).click();
    await page.getByText('No projects found.').waitFor({ timeout: TIMEOUT_MS });
    await page.getByLabel(/Show archived/).check();
    await card.getByRole('button', { name: 'Restore: Harbour Lofts' }).waitFor({ timeout: TIMEOUT_MS });
    assert.match(await card.getAttribute('class'), /archived/);
    await card.getByRole('button', { name: 'Restore: Harbour Lofts' }).click();
    await card.getByRole('button', { name: 'Archive: Harbour Lofts' }).waitFor({ timeout: TIMEOUT_MS });
    await page.getByLabel(/Show archived/).uncheck();

    // A contract in the project blocks its delete; the dialog says so and offers only Close.
    await invokeHost(app.server, 'workspace.saveEntity', {
      input: { entityType: 'CONTRACT', name: 'Head contract', projectId: project.id, data: {} },
    });
    await card.getByRole('button', { name: 'Delete project: Harbour Lofts' }).click();
    const confirm = page.getByTestId('confirm-delete');
    await confirm.getByRole('heading', { name: 'Delete project?' }).waitFor({ timeout: TIMEOUT_MS });
    assert.match(await confirm.textContent(), /1 × contract — feeds accounting\/external systems/);
    assert.equal(await confirm.getByRole('button', { name: /^Delete project/ }).count(), 0);
    await confirm.getByRole('button', { name: 'Close' }).click();
    await confirm.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    await assert.rejects(invokeHost(app.server, 'projects.delete', { projectId: project.id }), /Cannot delete — 1 protected artifact\(s\) present \(contract\)/);
    await card.waitFor({ timeout: TIMEOUT_MS });

    assert.deepEqual(problems, []);
    await page.close();
  });
});
