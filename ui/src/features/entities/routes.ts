import { lazy } from 'react';
// Only the small catalogue reader is loaded with the route table; the screen itself loads when opened.
import { loadCatalogue } from '../../shared/entities/catalogue';
import { defineRoutes } from '../../shared/routes';
import { ENTITY_SCREENS } from './screens';

/**
 * One screen component serves every route of the table, so that once any of
 * them has been opened the others open without loading anything. The
 * catalogue is read with the screen's code, so the screen opens complete and
 * keeps the focus on its heading.
 */
const EntityRouteScreen = lazy(() =>
  Promise.all([import('./EntityRouteScreen'), loadCatalogue().catch(() => undefined)]).then(([module]) => module),
);

export const routes = defineRoutes(
  ENTITY_SCREENS.map((screen) => ({
    path: screen.path,
    title: screen.title,
    permission: null,
    screen: EntityRouteScreen,
  })),
);
