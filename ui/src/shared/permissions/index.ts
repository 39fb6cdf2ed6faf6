export {
  pageAccess,
  pagePath,
  pagePermissionsStore,
  PagePermissionsStore,
  type PageAccess,
  type PagePermissions,
  type PagePermissionsSnapshot,
} from './pagePermissions';
export { decide, InsufficientPermissions, RequirePerm, RequirePermView, SignInRequired, type GateState } from './RequirePerm';
