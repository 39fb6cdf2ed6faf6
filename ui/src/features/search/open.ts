import type { SearchHit } from '../../bridge';
import { hasScreen } from '../../shared/routes';
import { focusPath, hitTarget } from './model';

/**
 * The address a hit opens (without its "#"), or null when this build has no
 * screen for it: a record opens on its kind's screen, focused by its id.
 */
export function hitAddress(hit: SearchHit): string | null {
  const target = hitTarget(hit, hasScreen);
  if (!target) return null;
  if (target.kind === 'screen') return target.path;
  return hit.entityId ? focusPath(target.screen, hit.entityId) : target.screen;
}

/** Opens a screen by its address (without the "#"). */
export function navigate(address: string): void {
  window.location.hash = `#${address}`;
}
