import { describe, expect, it } from 'vitest';
import { ageBadge, firstName, itemHref } from './queue';

describe('the waiting-on-me list', () => {
  it.each([
    [0, 'today', 'neutral'],
    [0.9, 'today', 'neutral'],
    [-3, 'today', 'neutral'],
    [1, '1d', 'neutral'],
    [2, '2d', 'warning'],
    [6, '6d', 'warning'],
    [7, '7d', 'danger'],
    [40, '40d', 'danger'],
  ])('an item %s days old shows %s in the %s tone', (days, text, tone) => {
    expect(ageBadge(days)).toEqual({ text, tone });
  });

  it('links items to their screen and greets by first name', () => {
    expect([itemHref('/commercial/claims'), itemHref('defects')]).toEqual(['#/commercial/claims', '#/defects']);
    expect([firstName('Dana Whitlock'), firstName('  Priya  '), firstName(''), firstName(undefined)]).toEqual([
      'Dana',
      'Priya',
      'there',
      'there',
    ]);
  });
});
