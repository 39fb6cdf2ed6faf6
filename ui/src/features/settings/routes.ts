import { lazy } from 'react';
import { defineRoutes } from '../../shared/routes';

export const routes = defineRoutes([
  {
    path: '/settings',
    title: 'Settings',
    nav: { group: 'Workspace', label: 'Settings', order: 100 },
    permission: 'CAN_MANAGE_TRUST',
    screen: lazy(() => import('./SettingsScreen')),
  },
]);
