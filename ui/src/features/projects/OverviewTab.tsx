import { useQuery } from '@tanstack/react-query';
import { invoke } from '../../bridge';
import { shortDate, useCatalogue } from '../../shared/entities';
import { classificationOptions } from '../../shared/entities/tones';
import type { ProjectTabProps } from '../../shared/projectTabs';
import { Badge, Skeleton } from '../../ui';
import { statusLabel } from './model';

/** Details, description and tags, and the project's folders. */
export default function OverviewTab({ project }: ProjectTabProps) {
  const catalogue = useCatalogue();
  const folders = useQuery({
    queryKey: ['entities', 'FOLDER', 'project', project.id],
    queryFn: () => invoke('workspace.listEntities', { filter: { entityType: 'FOLDER', projectId: project.id }, page: { limit: 200 } }),
  });
  const level = classificationOptions(catalogue.data?.vocabularies).find((option) => option.value === project.classification)?.label ?? project.classification;
  const details: Array<[string, string]> = [
    ['Status', statusLabel(project.status)],
    ['Type', project.projectType || '—'],
    ['Client', project.clientName || '—'],
    ['Address', project.address || '—'],
    ['Start', shortDate(project.startDate)],
    ['Target completion', shortDate(project.targetEndDate)],
    ['Classification', level || '—'],
    ['Version', `v${project.version}`],
  ];
  const names = [...(folders.data?.items ?? [])].map((folder) => folder.name).sort((a, b) => a.localeCompare(b, 'en-AU'));
  return (
    <div className="project-overview">
      <section className="project-panel" aria-labelledby="project-details">
        <h2 id="project-details">Details</h2>
        <dl className="project-details">
          {details.map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
        {project.description ? <p className="project-description">{project.description}</p> : null}
        {project.tags.length > 0 ? (
          <div className="project-card__badges">
            {project.tags.map((tag) => (
              <Badge key={tag}>{tag}</Badge>
            ))}
          </div>
        ) : null}
      </section>
      <section className="project-panel" aria-labelledby="project-folders">
        <h2 id="project-folders">Folders</h2>
        {folders.isPending ? (
          <Skeleton lines={3} label="Reading folders…" />
        ) : names.length === 0 ? (
          <p className="projects-empty">Default structure pending.</p>
        ) : (
          <ul className="project-folders">
            {names.map((name) => (
              <li key={name}>{name}</li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
