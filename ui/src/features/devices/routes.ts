import { lazy } from 'react';
import { defineRoutes } from '../../shared/routes';

export const routes = defineRoutes([
  {
    path: '/devices',
    title: 'Devices',
    // Every session opens its own device's card (a restricted desktop asks
    // for trust there); the registry of other devices needs CAN_MANAGE_DEVICES.
    permission: null,
    screen: lazy(() => import('./DevicesScreen')),
  },
]);
