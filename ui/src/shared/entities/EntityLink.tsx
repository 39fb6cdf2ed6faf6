import { entityHref } from './links';

/** A record shown by its label (else its id, else "—"), linked to its screen when it has one. */
export function EntityLink({ entityType, entityId, label }: { entityType: string; entityId?: string | null; label?: string | null }) {
  const text = label || entityId || '—';
  const href = entityHref(entityType, entityId);
  if (!href) return <span>{text}</span>;
  return (
    <a href={`#${href}`} title={`Open ${entityType.toLowerCase().replaceAll('_', ' ')}`}>
      {text}
    </a>
  );
}
