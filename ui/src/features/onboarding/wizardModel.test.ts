import { describe, expect, test } from 'vitest';
import { defaultInviteRole, serviceLabel, stepLabel, summaryLines, STEP_NAMES } from './wizardModel';

describe('the set-up wizard model', () => {
  test('labels each of the ten steps with its number and name', () => {
    expect(STEP_NAMES).toHaveLength(10);
    expect(stepLabel(0)).toBe('1 · Business type');
    expect(stepLabel(9)).toBe('10 · Done');
  });

  test('the summary lists what was made and counts in words', () => {
    expect(
      summaryLines({ company: 'Ridgeline Homes', industry: 'Residential Construction', project: 'Wattlebird Home', costCodes: 1, workers: 2, invited: 'sam@example.com' }),
    ).toEqual([
      'Company: Ridgeline Homes',
      'Industry pack: Residential Construction',
      'First project: Wattlebird Home',
      '1 cost code ready',
      '2 workers added to the team',
      'Invitation sent to sam@example.com',
    ]);
    expect(summaryLines({ invited: 'pat@example.com', invitedAs: 'Administrator' })).toEqual([
      'Invitation sent to pat@example.com as Administrator',
    ]);
    expect(summaryLines({ costCodes: 0 })).toEqual(['Nothing was set up in these steps — everything can be added later.']);
  });

  test('the invite step starts on the narrowest role offered', () => {
    const roles = (...keys: string[]) => keys.map((value) => ({ value }));
    expect(defaultInviteRole(roles('owner', 'admin', 'builder', 'viewer'))).toBe('viewer');
    expect(defaultInviteRole(roles('estimator', 'client', 'tradie'))).toBe('client');
    expect(defaultInviteRole(roles('admin', 'estimator'))).toBe('estimator');
    expect(defaultInviteRole([])).toBe('viewer');
  });

  test('directory services read with blanks', () => {
    expect(serviceLabel('builder_trade')).toBe('Builder trade');
  });
});
