import type { SelectHTMLAttributes } from 'react';
import { useProjectChoices } from './data';

/**
 * Picks a project among those neither deleted nor archived (read from the
 * project register), by name with its number. The first, empty option means
 * no project; `emptyLabel` = null leaves it out.
 */
export function ProjectSelect({
  value,
  onChange,
  emptyLabel = '— No project —',
  ...rest
}: Omit<SelectHTMLAttributes<HTMLSelectElement>, 'value' | 'onChange'> & {
  value: string;
  onChange: (projectId: string) => void;
  emptyLabel?: string | null;
}) {
  const projects = useProjectChoices();
  const choices = projects.data ?? [];
  return (
    <select className="input" value={value} onChange={(event) => onChange(event.target.value)} {...rest}>
      {emptyLabel !== null ? <option value="">{emptyLabel}</option> : null}
      {/* A linked project that is no longer offered stays visible rather than silently unlinking. */}
      {value && !choices.some((choice) => choice.id === value) ? <option value={value}>{value}</option> : null}
      {choices.map((choice) => (
        <option key={choice.id} value={choice.id}>
          {choice.label}
        </option>
      ))}
    </select>
  );
}
