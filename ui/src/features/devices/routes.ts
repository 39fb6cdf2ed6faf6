import { lazy } from 'react';
import { defineRoutes } from '../../shared/routes';

export const routes = defineRoutes([
  {
    path: '/devices',
    title: 'Devices',
    permission: 'CAN_MANAGE_DEVICES',
    screen: lazy(() => import('./DevicesScreen')),
  },
]);
