import { useEffect, useRef } from 'react';
import type { AppPaths } from '../bridge';
import { ProductMark } from './ProductMark';

/** Shown from the first paint until start-up finishes, including while migrations run. */
export function SplashScreen() {
  return (
    <main className="boot" aria-busy="true">
      <ProductMark size={64} />
      <p className="boot__status" role="status">
        Starting Halvern…
      </p>
    </main>
  );
}

/**
 * Replaces the splash when start-up fails: the failing step's own text, where
 * the database and the log live, and a way to try again once the cause is
 * dealt with (for example a damaged database file moved aside).
 */
export function BootErrorScreen({
  message,
  paths,
  onRetry,
}: {
  message: string;
  paths: AppPaths | null;
  onRetry: () => void;
}) {
  const retryRef = useRef<HTMLButtonElement>(null);
  // The one thing to do on this screen is to retry, so the keyboard starts there.
  useEffect(() => retryRef.current?.focus(), []);

  return (
    <main className="boot boot--error">
      <ProductMark size={64} />
      <h1 className="boot__title">Startup failed</h1>
      <p className="boot__message" role="alert">
        {message}
      </p>
      {paths ? (
        <>
          <dl className="boot__paths">
            <div>
              <dt>Database file</dt>
              <dd className="mono" data-testid="boot-database-path">
                {paths.databasePath}
              </dd>
            </div>
            <div>
              <dt>Log folder</dt>
              <dd className="mono" data-testid="boot-log-dir">
                {paths.appLogDir}
              </dd>
            </div>
          </dl>
          <p className="boot__advice">
            The log folder holds the details of this failure. Deal with the cause, for example by moving a damaged
            database file aside, then retry.
          </p>
        </>
      ) : null}
      <button ref={retryRef} type="button" className="button button--primary" onClick={onRetry}>
        Retry
      </button>
    </main>
  );
}
