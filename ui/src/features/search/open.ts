import { invoke, type EntityFilter, type EntityType, type ModuleEntityPage, type SearchHit } from '../../bridge';
import { hasScreen } from '../../shared/routes';
import { focusPath, hitTarget } from './model';

/** How many pages of a kind's records are read at most to find one hit's record. */
const MAX_PAGES = 4;
const PAGE_SIZE = 1000;

/**
 * The record id (`entityId`) of a hit, which record screens open a record
 * by. A hit names its record by its row; the record is found among its
 * kind's records of its project, first by its name (answered by the search
 * index), then among all of them, newest change first (where a hit comes
 * from). Null when it is not found within a few pages.
 */
export async function hitEntityId(hit: SearchHit): Promise<string | null> {
  const carried = (hit as SearchHit & { entityId?: unknown }).entityId;
  if (typeof carried === 'string' && carried !== '') return carried;
  const base: EntityFilter = { entityType: hit.kind as EntityType };
  if (hit.projectId) base.projectId = hit.projectId;
  const attempts: EntityFilter[] = hit.title.trim() !== '' ? [{ ...base, search: hit.title.trim() }, base] : [base];
  for (const filter of attempts) {
    let cursor: string | null = null;
    for (let page = 0; page < MAX_PAGES; page += 1) {
      const answer: ModuleEntityPage = await invoke('workspace.listEntities', { filter, page: { limit: PAGE_SIZE, cursor } });
      const found = answer.items.find((record) => record.id === hit.id);
      if (found) return found.entityId;
      cursor = answer.nextCursor;
      if (!cursor) break;
    }
  }
  return null;
}

/**
 * The address a hit opens (without its "#"), or null when this build has no
 * screen for it. A record that can no longer be found opens its screen's list.
 */
export async function hitAddress(hit: SearchHit): Promise<string | null> {
  const target = hitTarget(hit, hasScreen);
  if (!target) return null;
  if (target.kind === 'screen') return target.path;
  const entityId = await hitEntityId(hit);
  return entityId ? focusPath(target.screen, entityId) : target.screen;
}

/** Opens a screen by its address (without the "#"). */
export function navigate(address: string): void {
  window.location.hash = `#${address}`;
}
