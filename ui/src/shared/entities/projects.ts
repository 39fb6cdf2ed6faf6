/** A project as the picker lists it. */
export interface ProjectOption {
  id: string;
  name: string;
  code?: string | null;
  archived?: boolean;
  deleted?: boolean;
}

/** The projects a record can be linked to: neither deleted nor archived, by name, with the code in brackets. */
export function projectChoices(projects: readonly ProjectOption[]): Array<{ id: string; label: string; name: string }> {
  return projects
    .filter((project) => !project.deleted && !project.archived)
    .map((project) => ({ id: project.id, name: project.name, label: project.code ? `${project.name} (${project.code})` : project.name }))
    .sort((a, b) => a.name.localeCompare(b.name, 'en-AU', { sensitivity: 'base' }) || a.id.localeCompare(b.id));
}
