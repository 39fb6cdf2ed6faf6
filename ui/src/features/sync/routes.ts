import { lazy } from 'react';
import { defineRoutes } from '../../shared/routes';

export const routes = defineRoutes([
  {
    path: '/sync',
    title: 'Sync Center',
    permission: 'CAN_SYNC_OFFLINE',
    screen: lazy(() => import('./SyncCentreScreen')),
  },
  {
    path: '/admin/conflicts',
    title: 'Conflict Center',
    permission: 'CAN_RESOLVE_CONFLICTS',
    screen: lazy(() => import('./ConflictCentreScreen')),
  },
]);
