import { describe, expect, test } from 'vitest';
import type { Project } from '../../bridge';
import { collectProjectTabs, type ProjectTab } from '../../shared/projectTabs';
import { cardNumberLine, deletionLines, draftOf, headerSubtitle, isProvisional, newProjectType, parseTags, saveRequest, statusBadge } from './model';

const stored: Project = {
  id: 'p-1',
  orgId: 'org-example',
  name: 'Harbour Lofts',
  code: 'PRJ-000007',
  clientName: 'Harlow Group',
  address: '3 Baylis St, Wagga Wagga 2650',
  status: 'on_hold',
  startDate: '2026-02-01',
  endDate: null,
  budgetCents: null,
  version: 4,
  updatedAt: '2026-03-01T00:00:00.000Z',
  deletedAt: null,
  classification: 'STANDARD',
  projectType: 'Duplex',
  tags: ['steel', 'coastal'],
  description: null,
  targetEndDate: null,
  archived: false,
  clientContactId: 'c-9',
  tenderSubmittedDate: null,
  awardDate: null,
  lotNumber: null,
  clientId: 'cl-3',
  state: null,
  latitude: -35.1,
  longitude: 147.36,
  numberProvisional: false,
};

describe('what the register shows', () => {
  test.each([
    ['lead', 'Lead', 'neutral'],
    ['on_hold', 'On hold', 'warning'],
    ['under_construction', 'Under Construction', 'ok'],
    ['handover', 'Handover', 'info'],
    ['mothballed', 'mothballed', 'neutral'],
  ])('status %s shows as %s (%s)', (status, label, tone) => {
    expect(statusBadge(status)).toEqual({ label, tone });
  });

  test.each([
    ['PRJ-TMP-A1b2C3', true],
    ['PRJ-TMP-A1B2C', false],
    ['PRJ-TMP-A1B2C3D', false],
    ['PRJ-000001', false],
    [null, false],
  ])('isProvisional(%j) is %j', (code, provisional) => {
    expect(isProvisional(code)).toBe(provisional);
  });

  test('number, client and address lines', () => {
    expect(cardNumberLine({ code: 'PRJ-TMP-0A0B0C', clientName: 'Ng' })).toBe('PRJ-TMP-0A0B0C (pending) · Ng');
    expect(cardNumberLine({ code: null, clientName: '  ' })).toBe('—');
    expect(headerSubtitle({ code: null, clientName: 'Ng', address: '' })).toBe('Ng');
    expect(headerSubtitle(stored)).toBe('PRJ-000007 · Harlow Group · 3 Baylis St, Wagga Wagga 2650');
  });

  test('the delete confirmation: blockers and dependents largest first, and the records that go with it', () => {
    const lines = deletionLines({
      blockers: [
        { type: 'PROGRESS_CLAIM', count: 1 },
        { type: 'CONTRACT', count: 2 },
      ],
      dependents: [
        { type: 'NOTE', count: 3 },
        { type: 'FOLDER', count: 10 },
      ],
    });
    expect(lines.blockers).toEqual(['2 × contract — feeds accounting/external systems', '1 × progress claim — feeds accounting/external systems']);
    expect(lines.dependents).toEqual(['10 × folder', '3 × note']);
    expect(lines.confirmLabel).toBe('Delete project + 13 records');
    expect(deletionLines({ blockers: [], dependents: [] }).confirmLabel).toBe('Delete project');
  });
});

describe('the project form', () => {
  test('a stored project saves back what it holds; a blank number keeps the stored one', () => {
    const request = saveRequest({ ...draftOf(stored), code: '  ' }, stored);
    expect(request).toMatchObject({
      fields: { id: 'p-1', name: 'Harbour Lofts', clientId: 'cl-3', clientContactId: 'c-9', clientName: 'Harlow Group', tags: ['steel', 'coastal'], latitude: -35.1 },
    });
    expect('fields' in request && 'code' in request.fields).toBe(false);
  });

  test.each([
    [{ name: '   ' }, 'Project name is required'],
    [{ name: 'A', latitude: '91', longitude: '150' }, 'Latitude must be a number from -90 to 90'],
    [{ name: 'A', latitude: '-33', longitude: 'east' }, 'Longitude must be a number from -180 to 180'],
  ])('refuses %j with "%s"', (patch, error) => {
    expect(saveRequest({ ...draftOf(null), ...patch }, null)).toEqual({ error });
  });

  test('a new project: trimmed name, lead by default, one coordinate alone saves none, tags split', () => {
    const request = saveRequest({ ...draftOf(null), name: ' Ridge House ', latitude: '-35.3', tags: 'a, b,, c ' }, null);
    expect(request).toMatchObject({ fields: { name: 'Ridge House', status: 'lead', latitude: null, longitude: null, tags: ['a', 'b', 'c'], classification: 'STANDARD' } });
    expect(parseTags(' , ')).toEqual([]);
  });

  test('a new project type must be new and not blank', () => {
    expect(newProjectType('  Granny Flat ', ['Duplex'])).toBe('Granny Flat');
    expect(newProjectType('duplex', ['Duplex'])).toBeNull();
    expect(newProjectType('   ', [])).toBeNull();
  });
});

describe('the project tabs', () => {
  const tab = (key: string, label = key): ProjectTab => ({ key, label, entityType: 'NOTE' });
  test('contributed tabs follow the workspace order; unknown ones come last, as found', () => {
    const tabs = collectProjectTabs({
      'a/projectTabs.ts': { projectTabs: [tab('activity'), tab('weather'), tab('notes')] },
      'b/projectTabs.ts': { projectTabs: [tab('commercial'), tab('overview')] },
    });
    expect(tabs.map((entry) => entry.key)).toEqual(['overview', 'notes', 'commercial', 'activity', 'weather']);
  });
  test('two areas claiming one tab is refused', () => {
    expect(() => collectProjectTabs({ 'a/projectTabs.ts': { projectTabs: [tab('notes', 'Notes')] }, 'b/projectTabs.ts': { projectTabs: [tab('notes', 'Site notes')] } })).toThrow(
      /notes/,
    );
  });
});
