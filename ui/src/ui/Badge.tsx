import type { ReactNode } from 'react';
import type { Tone } from './tone';

/** A short status word in one of the five tones, optionally with an icon before it. */
export function Badge({
  tone = 'neutral',
  icon,
  title,
  testId,
  children,
}: {
  tone?: Tone;
  icon?: ReactNode;
  title?: string;
  testId?: string;
  children: ReactNode;
}) {
  return (
    <span className={`badge badge--${tone}`} title={title} data-tone={tone} data-testid={testId}>
      {icon}
      {children}
    </span>
  );
}
