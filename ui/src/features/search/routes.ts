import { lazy } from 'react';
import { defineRoutes } from '../../shared/routes';

export const routes = defineRoutes([
  {
    path: '/search',
    title: 'Search',
    permission: null,
    screen: lazy(() => import('./SearchScreen')),
  },
]);
