import { lazy } from 'react';
import { defineRoutes } from '../../shared/routes';

export const routes = defineRoutes([
  {
    path: '/settings',
    title: 'Settings',
    permission: 'CAN_MANAGE_TRUST',
    screen: lazy(() => import('./SettingsScreen')),
  },
]);
