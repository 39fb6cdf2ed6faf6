import { keepPreviousData, useInfiniteQuery, useQueryClient } from '@tanstack/react-query';
import { Archive, ArchiveRestore, CloudSun, Pencil, Plus, Search, Trash2 } from 'lucide-react';
import { useMemo, useState } from 'react';
import { invoke, type Project, type ProjectRegisterRow } from '../../bridge';
import { useAuth } from '../../shared/auth';
import { shortDate, useCatalogue } from '../../shared/entities';
import { classificationOptions, classificationTone } from '../../shared/entities/tones';
import { useDebounced } from '../../shared/entities/useDebounced';
import { Badge, Banner, Button, ConfirmDeleteDialog, PageHeader, Spinner, StatusBadge } from '../../ui';
import { cardNumberLine, deletionLines, FILTER_STATUSES, hasSiteCoordinates, isArchived, statusBadge } from './model';
import { ProjectForm } from './ProjectForm';
import '../../shared/entities/entities.css';
import './projects.css';

const FIRST_PAGE = 30;
const NEXT_PAGE = 200;

/** Every cached project read starts with this key: one invalidation re-reads the register, the pickers and the workspace. */
export const PROJECTS_KEY = ['projects'] as const;

interface DeleteTarget {
  project: Project;
  blockers: string[];
  dependents: string[];
  confirmLabel: string;
}

/** The project register: search, status and archived filters over cards, most recently changed first. */
export default function ProjectsScreen() {
  const { permissions } = useAuth();
  const queryClient = useQueryClient();
  const catalogue = useCatalogue();
  const [searchText, setSearchText] = useState('');
  const search = useDebounced(searchText.trim(), 120);
  const [status, setStatus] = useState('');
  const [showArchived, setShowArchived] = useState(false);
  const [editing, setEditing] = useState<{ project: Project | null } | null>(null);
  const [deleting, setDeleting] = useState<DeleteTarget | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const canEdit = permissions.has('CAN_EDIT');
  const canDelete = permissions.has('CAN_DELETE');

  const list = useInfiniteQuery({
    queryKey: [...PROJECTS_KEY, 'register', search, status, showArchived],
    queryFn: ({ pageParam }) =>
      invoke('projects.list', {
        filter: { ...(search ? { search } : {}), ...(status ? { status } : {}), showArchived },
        page: { limit: pageParam ? NEXT_PAGE : FIRST_PAGE, cursor: pageParam },
      }),
    initialPageParam: null as string | null,
    getNextPageParam: (last) => last.nextCursor ?? undefined,
    placeholderData: keepPreviousData,
  });
  const rows = useMemo(() => list.data?.pages.flatMap((page) => page.items) ?? [], [list.data]);
  const statistics = list.data?.pages[0]?.statistics ?? null;
  const levels = useMemo(() => new Map(classificationOptions(catalogue.data?.vocabularies).map((option) => [option.value, option.label])), [catalogue.data]);

  const run = async (action: () => Promise<unknown>): Promise<boolean> => {
    setBusy(true);
    setError(null);
    try {
      await action();
      await queryClient.invalidateQueries({ queryKey: PROJECTS_KEY });
      return true;
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const askDelete = (project: Project) =>
    void run(async () => {
      const assessment = await invoke('projects.assessDeletion', { projectId: project.id });
      setDeleting({ project, ...deletionLines(assessment) });
    });

  const count = statistics?.matching ?? rows.length;
  return (
    <div className="projects-screen">
      <PageHeader
        title="Projects"
        subtitle={<span data-testid="project-count">{list.isPending ? 'Reading projects…' : `${count} ${count === 1 ? 'project' : 'projects'}`}</span>}
        actions={
          <Button variant="primary" icon={<Plus size={16} aria-hidden="true" />} disabled={!canEdit} onClick={() => setEditing({ project: null })}>
            New Project
          </Button>
        }
      />
      <div className="entity-filters projects-filters" role="search">
        <label className="entity-filters__search">
          <Search size={16} aria-hidden="true" />
          <span className="visually-hidden">Search projects</span>
          <input className="input" type="search" placeholder="Search projects…" value={searchText} onChange={(event) => setSearchText(event.target.value)} />
        </label>
        <label className="visually-hidden" htmlFor="project-status-filter">
          Status
        </label>
        <select id="project-status-filter" className="input entity-filters__select" value={status} onChange={(event) => setStatus(event.target.value)}>
          <option value="">All statuses</option>
          {FILTER_STATUSES.map((entry) => {
            const n = statistics?.byStatus.find((candidate) => candidate.status === entry.value)?.count;
            return (
              <option key={entry.value} value={entry.value}>
                {n ? `${entry.label} (${n})` : entry.label}
              </option>
            );
          })}
        </select>
        <label className="entity-filters__check">
          <input type="checkbox" checked={showArchived} onChange={(event) => setShowArchived(event.target.checked)} />
          Show archived{statistics && statistics.archived > 0 ? ` (${statistics.archived})` : ''}
        </label>
        {list.isFetching && !list.isFetchingNextPage ? <Spinner label="Reading projects…" size={16} /> : null}
      </div>
      {error ? (
        <Banner tone="danger" title="That did not work." onDismiss={() => setError(null)} testId="projects-error">
          {error}
        </Banner>
      ) : null}
      {list.isError ? (
        <Banner tone="danger" title="The projects could not be read.">
          {list.error instanceof Error ? list.error.message : String(list.error)}
        </Banner>
      ) : null}
      {!list.isPending && rows.length === 0 && !list.isError ? <p className="projects-empty">No projects found.</p> : null}
      <ul className="project-cards" aria-label="Projects">
        {rows.map((row) => (
          <ProjectCard
            key={row.project.id}
            row={row}
            levelLabel={levels.get(row.project.classification) ?? row.project.classification}
            canEdit={canEdit}
            canDelete={canDelete}
            busy={busy}
            onEdit={() => setEditing({ project: row.project })}
            onArchive={(archived) => void run(() => invoke('projects.setArchived', { projectId: row.project.id, archived }))}
            onDelete={() => askDelete(row.project)}
          />
        ))}
      </ul>
      {list.hasNextPage ? (
        <div className="projects-more">
          <Button onClick={() => void list.fetchNextPage()} disabled={list.isFetchingNextPage}>
            {list.isFetchingNextPage ? 'Reading projects…' : `Show more projects (${rows.length} of ${count})`}
          </Button>
        </div>
      ) : null}
      {editing ? (
        <ProjectForm
          project={editing.project}
          onCancel={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void queryClient.invalidateQueries({ queryKey: PROJECTS_KEY });
          }}
        />
      ) : null}
      {deleting ? (
        <ConfirmDeleteDialog
          title="Delete project?"
          itemName={deleting.project.name}
          blockers={deleting.blockers}
          warnings={deleting.dependents}
          confirmLabel={deleting.confirmLabel}
          busy={busy}
          onCancel={() => setDeleting(null)}
          onConfirm={() => {
            const target = deleting.project;
            setDeleting(null);
            void run(() => invoke('projects.delete', { projectId: target.id }));
          }}
        />
      ) : null}
    </div>
  );
}

function ProjectCard({
  row,
  levelLabel,
  canEdit,
  canDelete,
  busy,
  onEdit,
  onArchive,
  onDelete,
}: {
  row: ProjectRegisterRow;
  levelLabel: string;
  canEdit: boolean;
  canDelete: boolean;
  busy: boolean;
  onEdit: () => void;
  onArchive: (archived: boolean) => void;
  onDelete: () => void;
}) {
  const { project, region } = row;
  const archived = isArchived(project);
  const badge = statusBadge(project.status);
  return (
    <li className={archived ? 'project-card project-card--archived' : 'project-card'} data-testid="project-card" data-project-id={project.id}>
      <div className="project-card__head">
        <a className="project-card__name" href={`#/projects/${encodeURIComponent(project.id)}`}>
          {project.name}
        </a>
        <StatusBadge tone={badge.tone}>{badge.label}</StatusBadge>
      </div>
      <p className="project-card__number">{cardNumberLine(project)}</p>
      <p className="project-card__address">{project.address?.trim() ? project.address : '—'}</p>
      <div className="project-card__badges">
        <Badge tone={classificationTone(project.classification)}>{levelLabel}</Badge>
        {region ? <Badge tone="info">{region}</Badge> : null}
        {hasSiteCoordinates(project) ? (
          <Badge tone="ok" icon={<CloudSun size={12} aria-hidden="true" />} title="Site coordinates drive this project's weather">
            site wx
          </Badge>
        ) : null}
        {project.tags.slice(0, 3).map((tag) => (
          <Badge key={tag}>{tag}</Badge>
        ))}
      </div>
      <div className="project-card__foot">
        <span className="project-card__updated">Updated {shortDate(project.updatedAt)}</span>
        {canEdit ? (
          <span className="project-card__actions">
            <Button variant="quiet" icon={<Pencil size={14} aria-hidden="true" />} aria-label={`Edit: ${project.name}`} disabled={busy} onClick={onEdit}>
              Edit
            </Button>
            <button
              type="button"
              className="icon-button"
              title={project.archived ? 'Restore' : 'Archive'}
              aria-label={`${project.archived ? 'Restore' : 'Archive'}: ${project.name}`}
              disabled={busy}
              onClick={() => onArchive(!project.archived)}
            >
              {project.archived ? <ArchiveRestore size={16} aria-hidden="true" /> : <Archive size={16} aria-hidden="true" />}
            </button>
            {canDelete ? (
              <button type="button" className="icon-button icon-button--danger" title="Delete project" aria-label={`Delete project: ${project.name}`} disabled={busy} onClick={onDelete}>
                <Trash2 size={16} aria-hidden="true" />
              </button>
            ) : null}
          </span>
        ) : null}
      </div>
    </li>
  );
}
