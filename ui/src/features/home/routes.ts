import { lazy } from 'react';
import { defineRoutes } from '../../shared/routes';

export const routes = defineRoutes([
  {
    path: '/',
    title: 'Home',
    nav: { group: 'Workspace', label: 'Home', order: 0 },
    permission: null,
    screen: lazy(() => import('./HomeScreen')),
  },
]);
