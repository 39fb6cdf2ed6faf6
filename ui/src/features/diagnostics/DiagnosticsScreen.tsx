import type { ReactNode } from 'react';
import { useBootInfo } from '../../shared/boot';

/** What this installation runs on and where it keeps its data: the facts support asks for first. */
export default function DiagnosticsScreen() {
  const { host, database, paths } = useBootInfo();
  return (
    <>
      <div className="page-head">
        <h1 tabIndex={-1}>Diagnostics</h1>
        <p className="page-head__lead">Halvern {host.appVersion} on this computer, and where it keeps its data.</p>
      </div>
      <div className="panels">
        <Panel title="Host">
          <Field label="Operating system" value={host.os} />
          <Field label="Architecture" value={host.arch} />
          <Field label="Host name" value={host.hostname} />
          <Field label="User name" value={host.username} />
          <Field label="Version" value={host.appVersion} testId="app-version" />
        </Panel>
        <Panel title="Local database">
          <Field label="Database file" value={database.databasePath} mono testId="database-path" />
          <Field label="Schema version" value={String(database.schemaVersion)} testId="schema-version" />
        </Panel>
        <Panel title="Paths">
          <Field label="Application data" value={paths.appDataDir} mono />
          <Field label="Logs" value={paths.appLogDir} mono />
        </Panel>
      </div>
    </>
  );
}

function Panel({ title, children }: { title: string; children: ReactNode }) {
  const id = `panel-${title.toLowerCase().replace(/\s+/g, '-')}`;
  return (
    <section className="panel" aria-labelledby={id}>
      <h2 id={id} className="panel__title">
        {title}
      </h2>
      <dl className="fields">{children}</dl>
    </section>
  );
}

function Field({ label, value, mono, testId }: { label: string; value: string; mono?: boolean; testId?: string }) {
  return (
    <div className="fields__row">
      <dt>{label}</dt>
      <dd className={mono ? 'mono' : undefined} data-testid={testId}>
        {value}
      </dd>
    </div>
  );
}
