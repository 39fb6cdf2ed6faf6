import { MapPin, Plus } from 'lucide-react';
import { useId, useState, type FormEvent, type ReactNode } from 'react';
import { invoke, type Project } from '../../bridge';
import { Button, Dialog } from '../../ui';
import { useSettings } from '../../shared/settings';
import { classificationOptions } from '../../shared/entities/tones';
import { useCatalogue } from '../../shared/entities';
import { ClientPicker } from './ClientPicker';
import { draftOf, fiveDecimals, FORM_STATUSES, newProjectType, saveRequest, type ProjectDraft } from './model';

const REGIONS = ['QLD', 'NSW', 'VIC', 'SA', 'WA', 'TAS', 'ACT', 'NT'] as const;

/**
 * The project dialog: "New Project", or "Edit {name}" over the stored
 * project. The core checks the write (permission, classification on this
 * device) and numbers a new project whose number is left blank.
 */
export function ProjectForm({ project, onSaved, onCancel }: { project: Project | null; onSaved: (saved: Project) => void; onCancel: () => void }) {
  const baseId = useId();
  const { settings, setSection } = useSettings();
  const catalogue = useCatalogue();
  const [draft, setDraft] = useState<ProjectDraft>(() => draftOf(project));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [geocode, setGeocode] = useState<string | null>(null);
  const [addingType, setAddingType] = useState<string | null>(null);
  const types = settings?.projects.types ?? [];
  const numberingMode = settings?.projects.numberingMode ?? 'manual';
  const set = <K extends keyof ProjectDraft>(key: K, value: ProjectDraft[K]) => setDraft((current) => ({ ...current, [key]: value }));
  const id = (key: string) => `${baseId}-${key}`;

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    const request = saveRequest(draft, project);
    if ('error' in request) {
      setError(request.error);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      onSaved(await invoke('projects.save', { project: request.fields }));
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setBusy(false);
    }
  };

  const findCoordinates = async () => {
    if (draft.address.trim() === '') {
      setGeocode('Enter an address first');
      return;
    }
    setGeocode('Resolving…');
    try {
      const hit = await invoke('projects.geocode', { address: draft.address.trim() });
      if (!hit) {
        setGeocode('No match — enter coordinates manually');
        return;
      }
      setDraft((current) => ({ ...current, latitude: fiveDecimals(hit.latitude), longitude: fiveDecimals(hit.longitude) }));
      setGeocode(hit.displayName || `${fiveDecimals(hit.latitude)}, ${fiveDecimals(hit.longitude)}`);
    } catch (failure) {
      setGeocode(failure instanceof Error ? failure.message : String(failure));
    }
  };

  const addType = async () => {
    const typed = addingType ?? '';
    const existing = types.find((type) => type.toLowerCase() === typed.trim().toLowerCase());
    if (existing) {
      set('projectType', existing);
      setAddingType(null);
      return;
    }
    const name = newProjectType(typed, types);
    if (!name) return;
    try {
      await setSection('projects', { types: [...types, name] });
      set('projectType', name);
      setAddingType(null);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    }
  };

  const field = (key: string, label: string, control: ReactNode, wide = false) => (
    <div className={wide ? 'project-form__field project-form__field--wide' : 'project-form__field'}>
      <label htmlFor={id(key)}>{label}</label>
      {control}
    </div>
  );
  const textInput = (key: keyof ProjectDraft, type = 'text', extra: { autoFocus?: boolean; placeholder?: string } = {}) => (
    <input id={id(key)} className="input" type={type} value={draft[key] as string} onChange={(event) => set(key, event.target.value as never)} {...extra} />
  );

  return (
    <Dialog
      title={project ? `Edit ${project.name}` : 'New Project'}
      onClose={onCancel}
      wide
      testId="project-form"
      footer={
        <>
          <Button onClick={onCancel} disabled={busy}>
            Cancel
          </Button>
          <Button variant="primary" type="submit" form={id('form')} disabled={busy}>
            Save Project
          </Button>
        </>
      }
    >
      <form id={id('form')} className="project-form" onSubmit={(event) => void submit(event)} noValidate>
        {error ? (
          <p className="project-form__error project-form__field--wide" role="alert">
            {error}
          </p>
        ) : null}
        {field('name', 'Project Name *', textInput('name', 'text', { autoFocus: true }))}
        {field('code', `Project Number${!project && numberingMode !== 'manual' ? ' (blank = auto)' : ''}`, textInput('code'))}
        <div className="project-form__field project-form__field--wide" role="group" aria-labelledby={id('client-label')}>
          <span id={id('client-label')} className="project-form__label">
            Client
          </span>
          <ClientPicker value={draft.client} onChange={(client) => set('client', client)} disabled={busy} />
        </div>
        {field('address', 'Address', textInput('address'), true)}
        {field(
          'state',
          'State / Territory',
          <select id={id('state')} className="input" value={draft.state} onChange={(event) => set('state', event.target.value)}>
            <option value="">— derive from address —</option>
            {REGIONS.map((region) => (
              <option key={region} value={region}>
                {region}
              </option>
            ))}
          </select>,
        )}
        {field('lotNumber', 'Lot Number', textInput('lotNumber'))}
        <fieldset className="project-form__field project-form__field--wide project-form__coordinates">
          <legend>Site coordinates — drive site-specific weather (blank = state anchor)</legend>
          <div className="project-form__coordinate-row">
            <label htmlFor={id('latitude')}>Latitude</label>
            <input id={id('latitude')} className="input" inputMode="decimal" value={draft.latitude} onChange={(event) => set('latitude', event.target.value)} />
            <label htmlFor={id('longitude')}>Longitude</label>
            <input id={id('longitude')} className="input" inputMode="decimal" value={draft.longitude} onChange={(event) => set('longitude', event.target.value)} />
            <Button variant="quiet" icon={<MapPin size={14} aria-hidden="true" />} onClick={() => void findCoordinates()}>
              Geocode address
            </Button>
          </div>
          {geocode ? (
            <p className="project-form__note" role="status">
              {geocode}
            </p>
          ) : null}
        </fieldset>
        <div className="project-form__field">
          <label htmlFor={id('projectType')}>Project Type</label>
          <div className="project-form__type-row">
            <select id={id('projectType')} className="input" value={draft.projectType} onChange={(event) => set('projectType', event.target.value)}>
              <option value="">— select —</option>
              {draft.projectType && !types.includes(draft.projectType) ? <option value={draft.projectType}>{draft.projectType}</option> : null}
              {types.map((type) => (
                <option key={type} value={type}>
                  {type}
                </option>
              ))}
            </select>
            <button type="button" className="icon-button" title="Add a project type" aria-label="Add a project type" onClick={() => setAddingType('')}>
              <Plus size={16} aria-hidden="true" />
            </button>
          </div>
          {addingType !== null ? (
            <div className="project-form__type-row">
              <input
                className="input"
                aria-label="New type name"
                placeholder="New type name"
                value={addingType}
                autoFocus
                onChange={(event) => setAddingType(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter') {
                    event.preventDefault();
                    void addType();
                  }
                }}
              />
              <Button onClick={() => void addType()}>Add</Button>
            </div>
          ) : null}
        </div>
        {field(
          'status',
          'Status',
          <select id={id('status')} className="input" value={draft.status} onChange={(event) => set('status', event.target.value)}>
            {FORM_STATUSES.some((status) => status.value === draft.status) ? null : <option value={draft.status}>{draft.status}</option>}
            {FORM_STATUSES.map((status) => (
              <option key={status.value} value={status.value}>
                {status.label}
              </option>
            ))}
          </select>,
        )}
        {field('startDate', 'Tender Issued Date', textInput('startDate', 'date'))}
        {field('targetEndDate', 'Tender Due Date', textInput('targetEndDate', 'date'))}
        {field('tenderSubmittedDate', 'Tender Submitted Date', textInput('tenderSubmittedDate', 'date'))}
        {field('awardDate', 'Award Date', textInput('awardDate', 'date'))}
        {field('tags', 'Tags (comma-separated)', textInput('tags'))}
        {field(
          'classification',
          'Classification',
          <select id={id('classification')} className="input" value={draft.classification} onChange={(event) => set('classification', event.target.value as ProjectDraft['classification'])}>
            {classificationOptions(catalogue.data?.vocabularies).map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>,
        )}
        {field(
          'description',
          'Description',
          <textarea id={id('description')} className="input input--area" value={draft.description} onChange={(event) => set('description', event.target.value)} />,
          true,
        )}
      </form>
    </Dialog>
  );
}
