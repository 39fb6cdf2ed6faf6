import { downloadJson } from '../../shared/download';
import { useQuery } from '@tanstack/react-query';
import { Download } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { bridgeKind, invoke, type DeviceTrust } from '../../bridge';
import { useAuth } from '../../shared/auth';
import { useBootInfo } from '../../shared/boot';
import { useNetworkStore } from '../../shared/network';
import { useSettings } from '../../shared/settings';
import { SYNC_PERMISSION, useSyncState } from '../../shared/sync';
import { Badge, Banner, Button } from '../../ui';
import { connectivityHealth, HEALTH_LABELS, HEALTH_TONES, platformReachableText, queueText, syncHealth, type Health } from './health';
import './diagnostics.css';

const SUBTITLE = 'Local health snapshot — nothing leaves the device unless you export it.';
const REFRESH_MS = 10_000;
const EXPORTED_MS = 2_500;

const TRUST_LABELS: Record<DeviceTrust, string> = {
  trusted: 'Trusted',
  restricted: 'Restricted',
  browser_only: 'Browser only',
  blocked: 'Blocked',
};

/** The local health of this installation, re-read every 10 seconds, and its export. */
export default function DiagnosticsScreen() {
  const boot = useBootInfo();
  const { session, status, isDemo, deviceTrust, permissions } = useAuth();
  const { settings } = useSettings();
  const network = useNetworkStore();
  const sync = useSyncState(permissions.has(SYNC_PERMISSION));
  const snapshot = useQuery({
    queryKey: ['diagnostics.snapshot'],
    queryFn: () => invoke('diagnostics.snapshot'),
    refetchInterval: REFRESH_MS,
  });
  const device = useQuery({ queryKey: ['devices.current'], queryFn: () => invoke('devices.current'), refetchInterval: REFRESH_MS });
  const now = useNow(REFRESH_MS);
  const facts = snapshot.data;
  const host = facts?.host ?? boot.host;
  const paths = facts?.paths ?? boot.paths;
  const database = facts?.database;

  const identityHealth: Health = !session || isDemo ? 'warning' : 'ok';
  const aiEnabled = facts?.ai.enabled ?? settings?.ai.enabled ?? false;

  return (
    <>
      <div className="page-head page-head--actions">
        <div>
          <h1 tabIndex={-1}>Diagnostics</h1>
          <p className="page-head__lead">{SUBTITLE}</p>
        </div>
        <ExportButton />
      </div>
      {snapshot.error ? (
        <Banner tone="danger" title="The health snapshot could not be read">
          {snapshot.error instanceof Error ? snapshot.error.message : String(snapshot.error)}
        </Banner>
      ) : null}
      <div className="panels diagnostics-panels">
        <Panel title="Application" health="ok">
          <Field label="Version" value={host.appVersion || '0.1.0'} testId="app-version" />
          <Field label="Runtime" value={facts?.runtime === 'webkitgtk' ? 'Halvern desktop (WebKitGTK)' : 'Browser dev session'} />
          <Field label="Environment" value={settings?.general.environment ?? '—'} />
          <Field label="Host" value={`${host.hostname} · ${host.os} ${host.arch}`} />
          <Field label="User name" value={host.username} />
        </Panel>
        <Panel title="Local database" health={!database ? 'unknown' : database.healthy ? 'ok' : 'bad'}>
          <Field label="Driver" value={database?.kind === 'memory' ? 'In-memory demo driver' : 'SQLite'} />
          <Field
            label="Status"
            value={!database ? 'Checking…' : database.healthy ? 'Connected · migrations applied' : 'Unavailable'}
            testId="database-status"
          />
          <Field
            label="Path"
            value={database?.kind === 'memory' ? '(in-memory)' : (database?.path ?? boot.database.databasePath)}
            mono
            testId="database-path"
          />
          <Field label="Schema version" value={String(boot.database.schemaVersion)} testId="schema-version" />
        </Panel>
        <Panel title="Connectivity" health={connectivityHealth(network)}>
          <Field label="OS network" value={network ? (network.isOnline ? 'Online' : 'Offline') : '—'} />
          <Field label="Platform reachable" value={platformReachableText(network)} />
          <Field label="Last checked" value={network?.lastCheckedAt ? relativeTime(network.lastCheckedAt, now) : 'Not yet'} />
          <Field label="Identity endpoint" value={settings?.general.identityBaseUrl ?? '—'} mono />
        </Panel>
        <Panel title="Identity" health={status === 'unknown' ? 'unknown' : identityHealth}>
          <Field label="Status" value={session ? `Signed in (${session.provider})` : 'Signed out'} />
          <Field label="User" value={session?.user.email ?? '—'} />
          <Field label="Tenant" value={session ? (session.organization?.name ?? session.tenantId) : '—'} />
          <Field label="Roles" value={session && session.user.roles.length > 0 ? session.user.roles.join(', ') : '—'} />
        </Panel>
        <Panel title="Device" health={deviceTrust === 'trusted' ? 'ok' : 'warning'}>
          <Field label="Trust level" value={TRUST_LABELS[deviceTrust]} />
          <Field label="Platform" value={device.data?.platform ?? host.os} />
        </Panel>
        <Panel title="Sync engine" health={syncHealth(sync?.counts ?? null)}>
          <Field label="State" value={!sync ? '—' : sync.running ? 'Draining queue…' : 'Idle'} />
          <Field label="Queue" value={sync ? queueText(sync.counts) : 'Not available without the sync permission'} />
          <Field label="Transport" value={settings?.general.syncTransport ?? '—'} />
          <Field label="Auto-sync interval" value={settings ? `${settings.offline.autoSyncIntervalSec}s` : '—'} />
        </Panel>
        <Panel title="AI" health={aiEnabled ? 'warning' : 'unknown'}>
          <Field label="Enabled" value={aiEnabled ? 'Yes' : 'No — configure in Settings'} />
          {(facts?.ai.providers ?? []).map((provider) => (
            <Field
              key={provider.name}
              label={provider.name === 'local' ? 'Local provider' : provider.name === 'cloud' ? 'Cloud provider' : provider.name}
              value={provider.available ? 'Available' : 'Not available'}
            />
          ))}
        </Panel>
        <Panel title="Recent audit" health="ok">
          <Field label="Last event" value={facts?.lastAudit?.action ?? 'None yet'} />
          <Field label="At" value={facts?.lastAudit ? relativeTime(facts.lastAudit.at, now) : '—'} />
          <Field label="Log buffer" value={facts ? `${facts.logRecords} records` : '—'} />
        </Panel>
        <Panel title="Paths" health={paths ? 'ok' : 'unknown'}>
          <Field label="Application data" value={paths?.appDataDir ?? '—'} mono />
          <Field label="Logs" value={paths?.appLogDir ?? '—'} mono />
        </Panel>
      </div>
      {facts ? (
        <p className="diagnostics-footer">
          Defaults from build config — identity: {facts.defaults.identity} · platform: {facts.defaults.platform}
        </p>
      ) : null}
    </>
  );
}

/**
 * Exports the snapshot the core puts together. In the window the core shows
 * the native save dialog and writes the file where the person chose; in the
 * browser the same document is downloaded.
 */
function ExportButton() {
  const [exported, setExported] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      let done = true;
      if (bridgeKind() === 'window') {
        done = (await invoke('diagnostics.saveExport')).saved;
      } else {
        const { fileName, document: body } = await invoke('diagnostics.export');
        downloadJson(fileName, `${JSON.stringify(body, null, 2)}\n`);
      }
      if (done) {
        setExported(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setExported(false), EXPORTED_MS);
      }
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="diagnostics-export">
      <Button variant="primary" icon={<Download size={16} aria-hidden="true" />} onClick={() => void run()} disabled={busy}>
        {exported ? 'Exported' : 'Export diagnostics'}
      </Button>
      {error ? (
        <p className="setting__error" role="alert">
          The export failed: {error}
        </p>
      ) : null}
    </div>
  );
}


function Panel({ title, health, children }: { title: string; health: Health; children: ReactNode }) {
  const id = `panel-${title.toLowerCase().replace(/[^a-z]+/g, '-')}`;
  return (
    <section className="panel" aria-labelledby={id} data-health={health}>
      <div className="panel__head">
        <h2 id={id} className="panel__title">
          {title}
        </h2>
        <Badge tone={HEALTH_TONES[health]} title={`Health: ${HEALTH_LABELS[health]}`}>
          {HEALTH_LABELS[health]}
        </Badge>
      </div>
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

/** "just now", "5 min ago", "3 h ago", "2 d ago". */
function relativeTime(iso: string, now: number): string {
  const seconds = Math.max(0, Math.floor((now - Date.parse(iso)) / 1000));
  if (Number.isNaN(seconds)) return 'unknown';
  if (seconds < 60) return 'just now';
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86_400) return `${Math.floor(seconds / 3600)} h ago`;
  return `${Math.floor(seconds / 86_400)} d ago`;
}

function useNow(intervalMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}
