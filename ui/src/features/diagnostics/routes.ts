import { lazy } from 'react';
import { defineRoutes } from '../../shared/routes';

export const routes = defineRoutes([
  {
    path: '/diagnostics',
    title: 'Diagnostics',
    permission: null,
    screen: lazy(() => import('./DiagnosticsScreen')),
  },
]);
