import { X } from 'lucide-react';
import type { ReactNode } from 'react';
import type { Tone } from './tone';

/**
 * A full-width message above the screen: a bold title, the explanation and
 * any actions. Only an error interrupts as an alert; a warning that stays
 * up for a while (working offline) is a status, announced politely.
 */
export function Banner({
  tone,
  icon,
  title,
  children,
  actions,
  onDismiss,
  testId,
}: {
  tone: Tone;
  icon?: ReactNode;
  title?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  onDismiss?: () => void;
  testId?: string;
}) {
  return (
    <div className={`tone-banner tone-banner--${tone}`} role={tone === 'danger' ? 'alert' : 'status'} data-testid={testId}>
      {icon ? (
        <span className="tone-banner__icon" aria-hidden="true">
          {icon}
        </span>
      ) : null}
      <p className="tone-banner__text">
        {title ? <strong>{title}</strong> : null}
        {title && children ? ' ' : null}
        {children}
      </p>
      {actions}
      {onDismiss ? (
        <button type="button" className="icon-button" onClick={onDismiss} title="Dismiss" aria-label="Dismiss">
          <X size={16} aria-hidden="true" />
        </button>
      ) : null}
    </div>
  );
}
