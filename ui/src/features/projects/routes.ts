import { lazy } from 'react';
import { defineRoutes } from '../../shared/routes';

export const routes = defineRoutes([
  { path: '/projects', title: 'Projects', permission: null, screen: lazy(() => import('./ProjectsScreen')) },
  { path: '/projects/:projectId', title: 'Project', permission: null, screen: lazy(() => import('./ProjectWorkspace')) },
]);
