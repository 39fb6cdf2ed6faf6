import { lazy } from 'react';
import { defineRoutes } from '../../shared/routes';

export const routes = defineRoutes([
  {
    path: '/sign-in',
    title: 'Sign in',
    permission: null,
    screen: lazy(() => import('./SignInScreen')),
  },
]);
