import { useQuery } from '@tanstack/react-query';
import { invoke } from '../../bridge';
import { relativeTime } from '../../shared/entities';
import type { ProjectTabProps } from '../../shared/projectTabs';
import { Banner, Skeleton } from '../../ui';

/** The project's newest audit entries, read while this tab is open (and again when the window regains focus). */
export default function ActivityTab({ project }: ProjectTabProps) {
  const feed = useQuery({
    queryKey: ['projects', 'activity', project.id],
    queryFn: () => invoke('workspace.activityForProject', { projectId: project.id, limit: 100 }),
  });
  if (feed.isPending) return <Skeleton lines={4} label="Reading the activity…" />;
  if (feed.isError) {
    return (
      <Banner tone="danger" title="The activity could not be read.">
        {feed.error instanceof Error ? feed.error.message : String(feed.error)}
      </Banner>
    );
  }
  if (feed.data.length === 0) return <p className="projects-empty">No activity recorded yet.</p>;
  // Times are told relative to when the feed was read, which is when it is drawn again.
  const now = feed.dataUpdatedAt;
  return (
    <table className="project-activity">
      <thead>
        <tr>
          <th scope="col">When</th>
          <th scope="col">Action</th>
          <th scope="col">Record</th>
          <th scope="col">By</th>
        </tr>
      </thead>
      <tbody>
        {feed.data.map((event) => (
          <tr key={event.id} data-testid="activity-row">
            <td title={event.createdAt}>{relativeTime(event.createdAt, now)}</td>
            <td>{event.action}</td>
            <td>{[event.entityType ?? '', (event.entityId ?? '').slice(0, 8)].filter(Boolean).join(' ')}</td>
            <td>{(event.actor ?? '').slice(0, 8) || '—'}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
