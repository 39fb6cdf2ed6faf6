import { useQuery } from '@tanstack/react-query';
import { ArrowLeft, Pencil } from 'lucide-react';
import { Suspense, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { invoke, type ProjectOverview } from '../../bridge';
import { useAuth } from '../../shared/auth';
import { EntityPage, shortDate, useCatalogue, type EntityConfig } from '../../shared/entities';
import { projectTabs, type ProjectTab } from '../../shared/projectTabs';
import { useRouteParams } from '../../shared/routes';
import { Banner, Button, Skeleton, StatCards, StatusBadge } from '../../ui';
import { headerSubtitle, statusBadge } from './model';
import { ProjectForm } from './ProjectForm';
import './projects.css';

/** The tab an address names ("#/projects/p-1?tab=notes"), else the first. */
function tabFromAddress(tabs: readonly ProjectTab[]): string {
  const query = window.location.hash.split('?')[1] ?? '';
  const key = new URLSearchParams(query).get('tab');
  return tabs.find((tab) => tab.key === key)?.key ?? tabs[0]?.key ?? 'overview';
}

/** One project: its header and key figures, and a tab for each record kind tied to it. */
export default function ProjectWorkspace() {
  const { projectId = '' } = useRouteParams();
  const { permissions } = useAuth();
  const catalogue = useCatalogue();
  const overview = useQuery({
    queryKey: ['projects', 'overview', projectId],
    queryFn: () => invoke('projects.get', { projectId }),
  });
  const [editing, setEditing] = useState(false);

  // A tab shows when the session may open it and, for a record kind, when the catalogue describes the kind.
  const tabs = useMemo(
    () =>
      projectTabs().filter(
        (tab) =>
          (!tab.permission || permissions.has(tab.permission)) &&
          (!tab.entityType || !catalogue.data || catalogue.data.entries.some((entry) => entry.type === tab.entityType)),
      ),
    [permissions, catalogue.data],
  );
  const [current, setCurrent] = useState(() => tabFromAddress(tabs));

  if (overview.isPending) {
    return (
      <div className="project-workspace">
        <BackLink />
        <Skeleton lines={6} label="Reading the project…" />
      </div>
    );
  }
  if (overview.isError) {
    return (
      <div className="project-workspace">
        <BackLink />
        <Banner tone="danger" title="The project could not be read.">
          {overview.error instanceof Error ? overview.error.message : String(overview.error)}
        </Banner>
      </div>
    );
  }
  if (!overview.data) {
    return (
      <div className="project-workspace">
        <BackLink />
        <h1 tabIndex={-1}>Project not found.</h1>
      </div>
    );
  }
  const { project } = overview.data;
  const badge = statusBadge(project.status);
  const subtitle = headerSubtitle(project);
  const active = tabs.find((tab) => tab.key === current) ?? tabs[0];
  return (
    <div className="project-workspace">
      <BackLink />
      <div className="page-header project-header">
        <div className="page-header__text">
          <h1 tabIndex={-1}>
            {project.name} <StatusBadge tone={badge.tone}>{badge.label}</StatusBadge>
          </h1>
          {subtitle ? <p className="page-header__subtitle">{subtitle}</p> : null}
        </div>
        <div className="page-header__actions">
          <Button icon={<Pencil size={14} aria-hidden="true" />} disabled={!permissions.has('CAN_EDIT')} onClick={() => setEditing(true)}>
            Edit
          </Button>
        </div>
      </div>
      <KeyFigures overview={overview.data} />
      <TabList
        tabs={tabs}
        current={active?.key ?? ''}
        counts={overview.data.records}
        onSelect={(key) => {
          setCurrent(key);
          // The figures follow what was done in the tab just left.
          void overview.refetch();
        }}
      />
      <div className="project-tab" role="tabpanel" id={`project-tab-${active?.key ?? ''}`} aria-labelledby={`project-tab-button-${active?.key ?? ''}`}>
        {active ? <TabContent key={active.key} tab={active} overview={overview.data} configs={catalogue.data?.entries} /> : null}
      </div>
      {editing ? (
        <ProjectForm
          project={project}
          onCancel={() => setEditing(false)}
          onSaved={() => {
            setEditing(false);
            void overview.refetch();
          }}
        />
      ) : null}
    </div>
  );
}

function BackLink() {
  return (
    <a className="project-back" href="#/projects">
      <ArrowLeft size={14} aria-hidden="true" />
      All projects
    </a>
  );
}

/** The header's figures: how many live records the project holds, where it is and its dates. */
function KeyFigures({ overview }: { overview: ProjectOverview }) {
  const { project, region, recordTotal, records } = overview;
  const folders = records.find((entry) => entry.type === 'FOLDER')?.count ?? 0;
  return (
    <StatCards
      label="Project figures"
      cards={[
        { label: 'Records', value: recordTotal - folders, hint: folders ? `plus ${folders} folders` : undefined },
        { label: 'Region', value: region ?? '—', hint: project.state ? 'State field' : region ? 'From the address' : 'Not located' },
        { label: 'Start', value: shortDate(project.startDate) },
        { label: 'Target completion', value: shortDate(project.targetEndDate) },
      ]}
    />
  );
}

/** The tabs as a keyboard tab list: arrows, Home and End move between them. */
function TabList({
  tabs,
  current,
  counts,
  onSelect,
}: {
  tabs: readonly ProjectTab[];
  current: string;
  counts: ProjectOverview['records'];
  onSelect: (key: string) => void;
}) {
  const list = useRef<HTMLDivElement>(null);
  const move = (event: KeyboardEvent<HTMLDivElement>) => {
    const index = tabs.findIndex((tab) => tab.key === current);
    const next =
      event.key === 'ArrowRight' ? index + 1 : event.key === 'ArrowLeft' ? index - 1 : event.key === 'Home' ? 0 : event.key === 'End' ? tabs.length - 1 : null;
    if (next === null) return;
    event.preventDefault();
    const tab = tabs[(next + tabs.length) % tabs.length];
    if (!tab) return;
    onSelect(tab.key);
    list.current?.querySelector<HTMLButtonElement>(`#project-tab-button-${tab.key}`)?.focus();
  };
  return (
    <div className="project-tabs" role="tablist" aria-label="Project sections" ref={list} onKeyDown={move}>
      {tabs.map((tab) => {
        const count = tab.entityType ? counts.find((entry) => entry.type === tab.entityType)?.count : undefined;
        const selected = tab.key === current;
        return (
          <button
            key={tab.key}
            id={`project-tab-button-${tab.key}`}
            type="button"
            role="tab"
            aria-selected={selected}
            aria-controls={`project-tab-${tab.key}`}
            tabIndex={selected ? 0 : -1}
            className={selected ? 'project-tabs__tab project-tabs__tab--current' : 'project-tabs__tab'}
            onClick={() => onSelect(tab.key)}
          >
            {tab.label}
            {count ? <span className="project-tabs__count">{count}</span> : null}
          </button>
        );
      })}
    </div>
  );
}

function TabContent({ tab, overview, configs }: { tab: ProjectTab; overview: ProjectOverview; configs: readonly EntityConfig[] | undefined }) {
  if (tab.screen) {
    const Screen = tab.screen;
    return (
      <Suspense fallback={<Skeleton lines={4} label="Opening…" />}>
        <Screen project={overview.project} />
      </Suspense>
    );
  }
  const config = configs?.find((entry) => entry.type === tab.entityType);
  if (!config) return <Skeleton lines={4} label="Reading the catalogue…" />;
  return <EntityPage config={config} projectId={overview.project.id} />;
}
