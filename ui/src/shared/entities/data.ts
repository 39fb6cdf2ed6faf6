import { keepPreviousData, useInfiniteQuery, useQuery } from '@tanstack/react-query';
import { invoke, type DataClassification, type EntityFilter, type EntityType, type ModuleEntity, type ModuleEntityPage, type ProjectRegisterPage } from '../../bridge';
import { projectChoices, type ProjectOption } from './projects';

/** Every cached read of a type's records starts with this key, so one invalidation re-reads them all. */
export function entitiesKey(entityType: EntityType): readonly unknown[] {
  return ['entities', entityType];
}

/** The first page is small so that the first rows show at once; later pages are read as the list scrolls. */
const FIRST_PAGE = 100;
const NEXT_PAGE = 500;

export interface ListFilter {
  entityType: EntityType;
  projectId: string | null;
  search: string;
  classification: DataClassification | '';
  includeArchived: boolean;
}

function toFilter(list: ListFilter): EntityFilter {
  const filter: EntityFilter = { entityType: list.entityType, includeArchived: list.includeArchived };
  // A null project in the core's filter means "records without a project"; no scope means every project.
  if (list.projectId) filter.projectId = list.projectId;
  if (list.search.trim() !== '') filter.search = list.search.trim();
  if (list.classification) filter.classification = list.classification;
  return filter;
}

/** The list of one type, page by page through the core, newest change first. */
export function useEntityPages(list: ListFilter) {
  return useInfiniteQuery({
    queryKey: [...entitiesKey(list.entityType), 'list', list.projectId, list.search.trim(), list.classification, list.includeArchived],
    queryFn: ({ pageParam }) =>
      invoke('workspace.listEntities', { filter: toFilter(list), page: { limit: pageParam ? NEXT_PAGE : FIRST_PAGE, cursor: pageParam } }),
    initialPageParam: null as string | null,
    getNextPageParam: (last) => last.nextCursor ?? undefined,
    // While a new search runs, the previous rows stay on screen instead of a blank list.
    placeholderData: keepPreviousData,
  });
}

/** Every live (not archived) record of a type, for figures computed over all of them. */
export function useAllEntities(entityType: EntityType, projectId: string | null, enabled: boolean) {
  return useQuery({
    queryKey: [...entitiesKey(entityType), 'all', projectId],
    enabled,
    queryFn: async () => {
      const records: ModuleEntity[] = [];
      let cursor: string | null = null;
      do {
        const filter: EntityFilter = { entityType };
        if (projectId) filter.projectId = projectId;
        const page: ModuleEntityPage = await invoke('workspace.listEntities', { filter, page: { limit: 1000, cursor } });
        records.push(...page.items);
        cursor = page.nextCursor;
      } while (cursor);
      return records;
    },
  });
}

/** The projects a record can be linked to, for the project picker: the register's live projects, every page. */
export function useProjectChoices() {
  return useQuery({
    queryKey: ['projects', 'choices'],
    queryFn: async () => {
      const projects: ProjectOption[] = [];
      let cursor: string | null = null;
      do {
        const page: ProjectRegisterPage = await invoke('projects.list', { filter: { showArchived: false }, page: { limit: 1000, cursor } });
        for (const { project } of page.items) {
          projects.push({ id: project.id, name: project.name, code: project.code, archived: project.archived || project.status === 'archived', deleted: Boolean(project.deletedAt) });
        }
        cursor = page.nextCursor;
      } while (cursor);
      return projectChoices(projects);
    },
  });
}

/** Whether this device may keep records of the standard level, read once when the screen opens. */
export function useMayStoreStandard(deviceTrust: string) {
  return useQuery({
    queryKey: ['policy.classificationMatrix'],
    queryFn: () => invoke('policy.classificationMatrix'),
    staleTime: Number.POSITIVE_INFINITY,
    select: (rows) => {
      const row = rows.find((candidate) => candidate.classification === 'STANDARD');
      if (!row) return true;
      const allowed = (row as unknown as Record<string, unknown>)[deviceTrust];
      return allowed !== false;
    },
  });
}
