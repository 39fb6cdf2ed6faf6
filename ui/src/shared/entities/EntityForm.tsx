import { useId, useState, type FormEvent } from 'react';
import type { DataClassification, SaveEntityInput } from '../../bridge';
import { Button, Dialog } from '../../ui';
import { useProjectChoices } from './data';
import { buildSave, formFields, initialValue, type FormValue } from './form';
import { ProjectSelect } from './ProjectSelect';
import { useCatalogue } from './catalogue';
import { classificationOptions } from './tones';
import type { EntityConfig, EntityRecord, FieldDef, ScreenUser } from './types';

/** The create and edit form of a record, built from its entry's fields. */
export function EntityForm({
  config,
  record,
  projectScope,
  user,
  error,
  busy,
  onSave,
  onCancel,
}: {
  config: EntityConfig;
  record: EntityRecord | null;
  projectScope: string | null;
  user: ScreenUser | null;
  /** The last failure of an action, shown in the form while it is open. */
  error: string | null;
  busy: boolean;
  onSave: (input: SaveEntityInput) => void;
  onCancel: () => void;
}) {
  const [touched, setTouched] = useState<Record<string, FormValue>>({});
  const [classification, setClassification] = useState<DataClassification | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const projects = useProjectChoices();
  const catalogue = useCatalogue();
  const baseId = useId();
  const fields = formFields(config, projectScope);

  const valueOf = (field: FieldDef): FormValue =>
    Object.prototype.hasOwnProperty.call(touched, field.key) ? (touched[field.key] ?? '') : initialValue(field, record, config.defaults);
  const change = (field: FieldDef, value: FormValue) => setTouched((current) => ({ ...current, [field.key]: value }));

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setFormError(null);
    const result = buildSave({
      config,
      record,
      touched,
      classification,
      projectScope,
      projects: projects.data ?? [],
      user,
    });
    if ('error' in result) setFormError(result.error);
    else onSave(result.input);
  };

  const shownError = formError ?? error;
  const title = record ? `Edit ${record.name}` : config.addLabel || `New ${config.title}`;
  const formId = `${baseId}-form`;
  return (
    <Dialog
      title={title}
      onClose={onCancel}
      wide
      testId="entity-form"
      footer={
        <>
          <Button onClick={onCancel}>Cancel</Button>
          <Button variant="primary" type="submit" form={formId} disabled={busy}>
            {busy ? 'Saving…' : 'Save'}
          </Button>
        </>
      }
    >
      <form id={formId} className="entity-form" onSubmit={submit} noValidate>
        {shownError ? (
          <div className="entity-error" role="alert">
            {shownError}
          </div>
        ) : null}
        {fields.map((field, index) => (
          <FieldControl
            key={field.key}
            id={`${baseId}-${field.key}`}
            field={field}
            value={valueOf(field)}
            autoFocus={index === 0}
            onChange={(value) => change(field, value)}
          />
        ))}
        <div className="entity-form__field">
          <label htmlFor={`${baseId}-classification`}>Classification</label>
          <select
            id={`${baseId}-classification`}
            className="input"
            value={classification ?? record?.classification ?? 'STANDARD'}
            onChange={(event) => setClassification(event.target.value as DataClassification)}
          >
            {classificationOptions(catalogue.data?.vocabularies).map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </div>
      </form>
    </Dialog>
  );
}

function FieldControl({
  id,
  field,
  value,
  autoFocus,
  onChange,
}: {
  id: string;
  field: FieldDef;
  value: FormValue;
  autoFocus: boolean;
  onChange: (value: FormValue) => void;
}) {
  const label = field.required ? `${field.label} *` : field.label;
  const text = typeof value === 'string' ? value : '';
  if (field.type === 'checkbox') {
    return (
      <div className="entity-form__field entity-form__field--check">
        <input id={id} type="checkbox" checked={value === true} autoFocus={autoFocus} onChange={(event) => onChange(event.target.checked)} />
        <label htmlFor={id}>{label}</label>
      </div>
    );
  }
  let control;
  switch (field.type) {
    case 'textarea':
      control = <textarea id={id} className="input input--area" value={text} autoFocus={autoFocus} onChange={(event) => onChange(event.target.value)} />;
      break;
    case 'date':
      control = <input id={id} type="date" className="input" value={text} autoFocus={autoFocus} onChange={(event) => onChange(event.target.value)} />;
      break;
    case 'number':
      control = (
        <input id={id} type="number" step="any" inputMode="decimal" className="input" value={text} autoFocus={autoFocus} onChange={(event) => onChange(event.target.value)} />
      );
      break;
    case 'select':
      control = (
        <select id={id} className="input" value={text} autoFocus={autoFocus} onChange={(event) => onChange(event.target.value)}>
          {/* A stored value the list no longer offers is still shown as it is. */}
          {text && !(field.options ?? []).includes(text) ? <option value={text}>{text.replaceAll('_', ' ')}</option> : null}
          {(field.options ?? []).map((option) => (
            <option key={option} value={option}>
              {option.replaceAll('_', ' ')}
            </option>
          ))}
        </select>
      );
      break;
    case 'project':
      control = <ProjectSelect id={id} value={text} autoFocus={autoFocus} onChange={(projectId) => onChange(projectId)} />;
      break;
    case 'file':
      control = (
        <p id={id} className="entity-form__note">
          Files are attached once the asset platform is available on this device.
        </p>
      );
      break;
    case 'tags':
      control = (
        <input id={id} className="input" value={text} placeholder="Comma-separated" autoFocus={autoFocus} onChange={(event) => onChange(event.target.value)} />
      );
      break;
    default:
      control = <input id={id} className="input" value={text} autoFocus={autoFocus} onChange={(event) => onChange(event.target.value)} />;
  }
  return (
    <div className="entity-form__field">
      <label htmlFor={id}>{label}</label>
      {control}
    </div>
  );
}
