export {
  pageAccess,
  pagePath,
  pagePermissionsStore,
  PagePermissionsStore,
  type PageAccess,
  type PagePermissions,
  type PagePermissionsSnapshot,
} from './pagePermissions';
export { decide, InsufficientPermissions, RequirePerm, RequirePermView, type GateState } from './RequirePerm';
