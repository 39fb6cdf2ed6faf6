import type { ReactNode } from 'react';
import type { Tone } from './tone';

/** A small pill with a coloured dot before the status word; `pulse` draws attention to a live state. */
export function StatusBadge({ tone, pulse = false, title, children }: { tone: Tone; pulse?: boolean; title?: string; children: ReactNode }) {
  return (
    <span className={`badge badge--${tone} status-badge`} data-tone={tone} title={title}>
      <span className={pulse ? 'status-badge__dot status-badge__dot--pulse' : 'status-badge__dot'} aria-hidden="true" />
      {children}
    </span>
  );
}
