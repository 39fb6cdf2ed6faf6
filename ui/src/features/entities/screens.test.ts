import { describe, expect, test } from 'vitest';
import { ENTITY_ROUTES } from '../../shared/entities/links';
import { ENTITY_SCREENS } from './screens';

describe('the entity screen routes', () => {
  test('a record link of a type shown here lands on the screen that lists it', () => {
    for (const screen of ENTITY_SCREENS) {
      for (const type of screen.entityTypes) {
        const route = ENTITY_ROUTES[type];
        if (route) expect(route, type).toBe(screen.path);
      }
    }
  });
});
