import { lazy } from 'react';
import { defineRoutes } from '../../shared/routes';

export const routes = defineRoutes([
  {
    path: '/',
    title: 'Dashboard',
    permission: null,
    screen: lazy(() => import('./DashboardScreen')),
  },
]);
