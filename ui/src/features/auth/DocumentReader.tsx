import { useEffect, useId, useRef } from 'react';
import type { LegalDocument } from './legal';

/**
 * One legal document over the form: its version and effective date, where
 * the authoritative copy is published, and its sections. "Done", Escape or a
 * click outside closes it and gives the focus back.
 */
export function DocumentReader({
  document: legal,
  identityUrl,
  onClose,
}: {
  document: LegalDocument;
  identityUrl: string | null;
  onClose: () => void;
}) {
  const titleId = useId();
  const done = useRef<HTMLButtonElement>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });

  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    done.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close.current();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      opener?.focus?.();
    };
  }, []);

  const published = identityUrl ? `${identityUrl.replace(/\/+$/, '')}${legal.path}` : legal.path;
  return (
    <div className="reader__backdrop" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div className="reader panel" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h2 id={titleId}>{legal.title}</h2>
        <p className="reader__version" data-testid="reader-version">
          Version {legal.version} · effective {legal.effective}
        </p>
        <p className="reader__source">
          The authoritative copy is published by the identity service at <span className="reader__url">{published}</span>.
        </p>
        <div className="reader__body" tabIndex={0}>
          {legal.sections.map((section) => (
            <section key={section.heading}>
              <h3>{section.heading}</h3>
              {section.paragraphs?.map((text) => <p key={text}>{text}</p>)}
              {section.bullets ? (
                <ul>
                  {section.bullets.map((text) => (
                    <li key={text}>{text}</li>
                  ))}
                </ul>
              ) : null}
            </section>
          ))}
        </div>
        <div className="sign-in__actions">
          <button ref={done} type="button" className="button button--primary" onClick={onClose}>
            Done
          </button>
        </div>
      </div>
    </div>
  );
}
