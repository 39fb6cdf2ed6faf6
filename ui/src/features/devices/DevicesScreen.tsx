import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Globe, Laptop, MonitorSmartphone, Pencil, Tablet } from 'lucide-react';
import { useEffect, useState, type FormEvent, type KeyboardEvent } from 'react';
import { BridgeError, invoke, type DeviceRegistration, type DeviceTrust } from '../../bridge';
import { useAuth, usePermissions } from '../../shared/auth';
import { Badge, Banner, Button, EmptyState, Skeleton } from '../../ui';
import { formatDate, platformKind, relativeTime, TRUST_BADGES, type PlatformKind } from './format';
import './devices.css';

const SUBTITLE = 'Every client that touches this workspace is registered, trust-scoped and auditable.';
const RESTRICTED_WARNING =
  'Restricted devices can read and write workspace data but sync sensitive scopes only after the owner approves elevation on the platform. Offline permissions are reduced automatically.';

const REGISTRY_PERMISSION = 'CAN_MANAGE_DEVICES';
const REGISTRY_HIDDEN =
  'The registry of every device in this workspace is shown to people who manage devices. This device’s card above is always yours.';

const CURRENT_KEY = ['devices.current'] as const;
const LIST_KEY = ['devices.list'] as const;

function message(error: unknown): string {
  if (error instanceof BridgeError || error instanceof Error) return error.message;
  return String(error);
}

/**
 * This installation's own card, open to every session (a restricted desktop
 * asks for trust here), and the registry of every device of the workspace
 * for those who manage devices; the core refuses the registry to anyone else.
 */
export default function DevicesScreen() {
  const managesDevices = usePermissions().has(REGISTRY_PERMISSION);
  const current = useQuery({ queryKey: CURRENT_KEY, queryFn: () => invoke('devices.current') });
  const list = useQuery({
    queryKey: LIST_KEY,
    queryFn: () => invoke('devices.list', { limit: 200 }),
    enabled: managesDevices,
  });
  const now = useNow(30_000);

  return (
    <>
      <div className="page-head">
        <h1 tabIndex={-1}>Devices</h1>
        <p className="page-head__lead">{SUBTITLE}</p>
      </div>
      {current.error ? (
        <Banner tone="danger" title="This device could not be read">
          {message(current.error)}
        </Banner>
      ) : current.data ? (
        <ThisDevice device={current.data} now={now} />
      ) : (
        <section className="panel">
          <Skeleton lines={3} />
        </section>
      )}
      <section className="panel devices-table" aria-labelledby="registered-devices">
        <h2 id="registered-devices" className="panel__title">
          Registered devices
        </h2>
        {!managesDevices ? (
          <p className="devices-table__hidden" data-testid="registry-hidden">
            {REGISTRY_HIDDEN}
          </p>
        ) : list.error ? (
          <Banner tone="danger" title="The devices could not be read">
            {message(list.error)}
          </Banner>
        ) : !list.data ? (
          <Skeleton lines={3} />
        ) : list.data.items.length === 0 ? (
          <EmptyState title="No devices yet">This device registers itself when Halvern starts.</EmptyState>
        ) : (
          <DeviceTable devices={list.data.items} now={now} />
        )}
      </section>
    </>
  );
}

function ThisDevice({ device, now }: { device: DeviceRegistration; now: number }) {
  const { deviceTrust } = useAuth();
  const client = useQueryClient();
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(device.name);
  const [notice, setNotice] = useState<string | null>(null);
  // The session may hold a lower trust than the registration (a blocked device).
  const trust: DeviceTrust = deviceTrust === 'blocked' ? 'blocked' : device.trustStatus;

  const refresh = () => Promise.all([client.invalidateQueries({ queryKey: CURRENT_KEY }), client.invalidateQueries({ queryKey: LIST_KEY })]);
  const rename = useMutation({
    mutationFn: (name: string) => invoke('devices.rename', { name }),
    onSuccess: async () => {
      setEditing(false);
      await refresh();
    },
  });
  const elevate = useMutation({
    mutationFn: () => invoke('devices.requestTrustElevation'),
    onSuccess: () => setNotice('Trust elevation requested. The workspace owner approves it on the platform.'),
  });

  const startEditing = () => {
    setDraft(device.name);
    rename.reset();
    setEditing(true);
  };
  const save = (event: FormEvent) => {
    event.preventDefault();
    rename.mutate(draft);
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Escape') setEditing(false);
  };

  return (
    <section className="panel device-card" aria-labelledby="this-device-name" data-testid="this-device">
      <div className="device-card__main">
        <div className="device-card__title">
          {editing ? (
            <form className="device-card__rename" onSubmit={save}>
              <label className="visually-hidden" htmlFor="device-name">
                Device name
              </label>
              <input
                id="device-name"
                className="input"
                value={draft}
                maxLength={120}
                autoFocus
                onChange={(event) => setDraft(event.target.value)}
                onKeyDown={onKey}
              />
              <Button variant="primary" type="submit" disabled={rename.isPending}>
                Save
              </Button>
              <Button variant="quiet" onClick={() => setEditing(false)}>
                Cancel
              </Button>
            </form>
          ) : (
            <>
              <h2 id="this-device-name" className="device-card__name">
                {device.name}
              </h2>
              <button
                type="button"
                className="icon-button"
                title="Rename this device"
                aria-label="Rename this device"
                onClick={startEditing}
              >
                <Pencil size={16} aria-hidden="true" />
              </button>
            </>
          )}
          <Badge tone="info">This device</Badge>
        </div>
        {rename.error ? <p className="setting__error">{message(rename.error)}</p> : null}
        <p className="mono device-card__id">{device.id}</p>
        <p className="device-card__facts">
          <span>
            Platform: {device.platform}
            {device.osVersion ? ` · ${device.osVersion}` : ''}
          </span>
          <span>App: {device.appVersion ?? '—'}</span>
          <span>Registered: {formatDate(device.registeredAt)}</span>
          <span>Last sync: {relativeTime(device.lastSyncAt, now)}</span>
        </p>
      </div>
      <div className="device-card__side">
        <TrustBadge trust={trust} />
        {trust !== 'trusted' ? (
          <Button onClick={() => elevate.mutate()} disabled={elevate.isPending || notice !== null}>
            Request trust elevation
          </Button>
        ) : null}
      </div>
      {trust === 'restricted' ? (
        <div className="device-card__wide">
          <Banner tone="warning">{RESTRICTED_WARNING}</Banner>
        </div>
      ) : null}
      {notice ? (
        <div className="device-card__wide">
          <Banner tone="ok">{notice}</Banner>
        </div>
      ) : null}
      {elevate.error ? (
        <div className="device-card__wide">
          <Banner tone="danger" title="The request could not be queued">
            {message(elevate.error)}
          </Banner>
        </div>
      ) : null}
    </section>
  );
}

function TrustBadge({ trust }: { trust: DeviceTrust }) {
  const badge = TRUST_BADGES[trust];
  return (
    <Badge tone={badge.tone} testId="trust-badge">
      {badge.label}
    </Badge>
  );
}

const PLATFORM_ICONS: Record<PlatformKind, typeof Globe> = {
  browser: Globe,
  tablet: Tablet,
  laptop: Laptop,
  device: MonitorSmartphone,
};

function DeviceTable({ devices, now }: { devices: DeviceRegistration[]; now: number }) {
  return (
    <table className="data-table">
      <thead>
        <tr>
          <th scope="col">Device</th>
          <th scope="col">Platform</th>
          <th scope="col">Trust</th>
          <th scope="col">Last sync</th>
          <th scope="col">Registered</th>
        </tr>
      </thead>
      <tbody>
        {devices.map((device) => {
          const Icon = PLATFORM_ICONS[platformKind(device.platform)];
          return (
            <tr key={device.id}>
              <td>
                <div className="data-table__device">
                  <Icon size={18} aria-label={device.platform} />
                  <div>
                    <div>
                      {device.name} {device.isCurrent ? <Badge tone="info">You</Badge> : null}
                    </div>
                    <div className="mono data-table__id">{device.id}</div>
                  </div>
                </div>
              </td>
              <td>
                {device.platform}
                {device.osVersion ? ` · ${device.osVersion}` : ''}
              </td>
              <td>
                <TrustBadge trust={device.trustStatus} />
              </td>
              <td>{relativeTime(device.lastSyncAt, now)}</td>
              <td>{formatDate(device.registeredAt)}</td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

/** The current time, advanced every `intervalMs` so that relative times stay true while the screen is open. */
function useNow(intervalMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}
