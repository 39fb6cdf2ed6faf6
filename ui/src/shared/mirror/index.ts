export { createMirror, keepStarting, RETRY_DELAYS_MS, type Mirror, type MirrorOptions } from './mirror';
export { useMirror } from './useMirror';
