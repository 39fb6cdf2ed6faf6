import { describe, expect, test } from 'vitest';
import { buildSave, formFields, initialValue, NAME_REQUIRED, SIGNED_RECORD, type SaveContext } from './form';
import { record, SWMS, TASK, TIMESHEET } from './testFixture';

const dana = { id: 'u-dana', name: 'Dana' };
const projects = [
  { id: 'p-1', name: 'Acacia Rise' },
  { id: 'p-2', name: 'Banksia Court' },
];

function save(overrides: Partial<SaveContext>) {
  return buildSave({ config: TASK, record: null, touched: {}, classification: null, projectScope: null, projects, user: dana, ...overrides });
}

function input(overrides: Partial<SaveContext>) {
  const result = save(overrides);
  if ('error' in result) throw new Error(result.error);
  return result.input;
}

describe('the entity form', () => {
  test('a new record is saved as its form showed it: defaults, first options, touched values and the picked project', () => {
    const saved = input({ touched: { name: '  Fix gutter ', description: 'East side', tags: 'roof, , east ', urgent: true, project: 'p-2' } });
    expect(saved).toEqual({
      entityType: 'TASK',
      projectId: 'p-2',
      name: 'Fix gutter',
      classification: 'STANDARD',
      data: {
        status: 'open',
        priority: 'low',
        description: 'East side',
        tags: ['roof', 'east'],
        urgent: true,
        uploadedBy: 'Dana',
        projectName: 'Banksia Court',
      },
    });
    expect(saved.entityId).toBeUndefined();
  });

  test.each([
    // The form shows the entry's default over the first option, and saves it.
    [{ ...TASK, defaults: { status: 'assigned', priority: 'medium' } }, { status: 'assigned', priority: 'medium', urgent: false }],
    // Without defaults every select shows and saves its first option.
    [{ ...TASK, defaults: undefined }, { status: 'open', priority: 'low', urgent: false }],
  ])('what an untouched new form shows is what it saves (%#)', (config, expected) => {
    const saved = input({ config, touched: { name: 'Fix gutter' } });
    const shown = Object.fromEntries(
      formFields(config, null)
        .filter((field) => field.type === 'select' || field.type === 'checkbox')
        .map((field) => [field.key, initialValue(field, null, config.defaults)]),
    );
    expect(shown).toEqual(expected);
    expect(saved.data).toMatchObject(expected);
  });

  test('editing only the status keeps the name, the data and the project the record had', () => {
    const stored = record('TASK', 'Pour slab', { status: 'open', description: 'Level 1', projectName: 'Acacia Rise', uploadedBy: 'Lee' }, { projectId: 'p-1', classification: 'SENSITIVE' });
    expect(input({ record: stored, touched: { status: 'in_progress' } })).toEqual({
      entityType: 'TASK',
      entityId: 'id-Pour slab',
      projectId: 'p-1',
      name: 'Pour slab',
      classification: 'SENSITIVE',
      data: { status: 'in_progress', description: 'Level 1', projectName: 'Acacia Rise', uploadedBy: 'Lee' },
    });
  });

  test('a cleared text keeps the stored value; a cleared check box stores false; an emptied picker unlinks', () => {
    const stored = record('TASK', 'Pour slab', { description: 'Level 1', urgent: true, projectName: 'Acacia Rise' }, { projectId: 'p-1' });
    const saved = input({ record: stored, touched: { description: '  ', urgent: false, project: '' } });
    expect(saved.projectId).toBeNull();
    expect(saved.data).toEqual({ description: 'Level 1', urgent: false, uploadedBy: 'Dana' });
  });

  test('inside a project scope the picker is hidden and new records link to the project', () => {
    expect(formFields(TASK, 'p-1').some((field) => field.type === 'project')).toBe(false);
    const saved = input({ projectScope: 'p-1', touched: { name: 'Order bricks' } });
    expect(saved.projectId).toBe('p-1');
    expect(saved.data?.projectName).toBe('Acacia Rise');
  });

  test.each([
    [{}, NAME_REQUIRED],
    [{ name: '   ' }, NAME_REQUIRED],
    [{ name: ' — ' }, NAME_REQUIRED],
  ])('touched %j stops with %j', (touched, message) => {
    expect(save({ touched })).toEqual({ error: message });
  });

  test('without a name field the title names the record and stays in the data', () => {
    const titled = { ...SWMS, fields: SWMS.fields.filter((field) => field.key !== 'name') };
    const saved = input({ config: titled, touched: { title: 'Working at heights' } });
    expect(saved.name).toBe('Working at heights');
    expect(saved.data?.title).toBe('Working at heights');
    const stored = record('SWMS', 'Old', { title: 'Roof work' });
    expect(input({ config: titled, record: stored, touched: { status: 'review' } }).name).toBe('Roof work');
  });

  test.each([
    [{}, null, 'Timesheet —'],
    [{ employee: 'Sam Otis', date: '2026-03-02' }, null, 'Sam Otis — 2026-03-02'],
    [{ date: '2026-03-09' }, { employee: 'Ari Lam', date: '2026-03-02' }, 'Ari Lam — 2026-03-09'],
  ])('a timesheet from %j over %j is named %j', (touched, stored, name) => {
    const existing = stored ? record('TIMESHEET', 'old', stored) : null;
    expect(input({ config: TIMESHEET, record: existing, touched }).name).toBe(name);
  });

  test('a signed and approved record of a frozen type is refused before saving', () => {
    const stored = record('SWMS', 'SWMS-1', { status: 'approved', signatures: [{ role: 'worker', userId: 'u-1' }] });
    expect(save({ config: SWMS, record: stored, touched: { title: 'New' } })).toEqual({ error: SIGNED_RECORD });
  });

  test.each([
    ['name', {}, 'Pour slab'],
    ['priority', {}, 'low'],
    ['priority', { priority: 'high' }, 'high'],
    ['tags', { tags: ['a', 'b'] }, 'a, b'],
    ['urgent', { urgent: true }, true],
    ['urgent', { urgent: 'true' }, false],
    ['project', {}, 'p-1'],
  ])('the %j control starts with the stored value (%j gives %j)', (key, data, shown) => {
    const field = TASK.fields.find((candidate) => candidate.key === key);
    if (!field) throw new Error(`no field ${key}`);
    expect(initialValue(field, record('TASK', 'Pour slab', data, { projectId: 'p-1' }))).toBe(shown);
  });
});
