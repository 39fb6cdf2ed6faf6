export { createUpdateStore, isUpdateState, UPDATE_STATE_EVENT, updateStore, type UpdateBridge, type UpdateStore } from './store';
export { BROWSER_MODE_TEXT, bannerText, progressText, updateStatusLine } from './texts';
export { UpdateControl } from './UpdateControl';
export { useUpdateState } from './useUpdateState';
