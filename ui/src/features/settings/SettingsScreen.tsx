import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { AppSettings, ProjectNumberingMode, SettingsSection } from '../../bridge';
import { parseNumberEntry, sameList, textToTypes, typesToText, useSettings, type SettingsPatch } from '../../shared/settings';
import {
  ChoiceButtons,
  EntryField,
  InfoField,
  SelectField,
  SwitchField,
  type CommitOutcome,
  type Option,
  type SaveResult,
} from './fields';

const SUBTITLE = 'Persisted locally; synced to the platform in a later phase.';
const SAVED_TEXT = 'Saved — persisted to the local database immediately.';
const SAVED_FLASH_MS = 1800;

const SECTIONS = [
  { id: 'settings-general', title: 'General' },
  { id: 'settings-appearance', title: 'Appearance' },
  { id: 'settings-offline', title: 'Offline storage' },
  { id: 'settings-device', title: 'Device settings' },
  { id: 'settings-data', title: 'Data management' },
  { id: 'settings-projects', title: 'Project settings' },
  { id: 'settings-pilot', title: 'Pilot mode' },
  { id: 'settings-ai', title: 'AI settings (future)' },
] as const;

type SectionId = (typeof SECTIONS)[number]['id'];

const ENVIRONMENTS: ReadonlyArray<Option<AppSettings['general']['environment']>> = [
  { value: 'development', label: 'Development' },
  { value: 'staging', label: 'Staging' },
  { value: 'production', label: 'Production' },
];

const SYNC_TRANSPORTS: ReadonlyArray<Option<AppSettings['general']['syncTransport']>> = [
  { value: 'platform', label: 'Platform API' },
  { value: 'local-echo', label: 'Local echo (demo)' },
];

const THEMES: ReadonlyArray<Option<AppSettings['appearance']['theme']>> = [
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
  { value: 'system', label: 'System' },
];

const DENSITIES: ReadonlyArray<Option<AppSettings['appearance']['density']>> = [
  { value: 'comfortable', label: 'Comfortable' },
  { value: 'compact', label: 'Compact' },
];

const PROJECT_NUMBERING: ReadonlyArray<Option<ProjectNumberingMode>> = [
  { value: 'manual', label: 'Manual — type every time' },
  { value: 'sequential', label: 'Consecutive — PRJ-000001' },
  { value: 'yearly', label: 'Consecutive per year — PRJ-2026-001' },
  { value: 'lot', label: 'Lot number — LOT-123' },
  { value: 'street', label: 'Street number + name — 42-SMITH' },
];

const PROCUREMENT_NUMBERING: ReadonlyArray<Option<AppSettings['projects']['poNumberingMode']>> = [
  { value: 'global', label: 'Global — PO-2026-000145' },
  { value: 'estimate', label: 'Estimate-driven — JOB123-03100-01' },
];

const AI_PROVIDERS: ReadonlyArray<Option<AppSettings['ai']['provider']>> = [
  { value: 'local', label: 'Local only' },
  { value: 'cloud', label: 'Cloud only' },
  { value: 'hybrid', label: 'Hybrid' },
];

type Save = <S extends SettingsSection>(section: S, patch: SettingsPatch<S>) => SaveResult;

/**
 * Saves a typed entry and reads back the value the core stored for it, so
 * the field can show a normalised value; a refusal goes back to the field,
 * which shows it beside the entry.
 */
type Commit = <S extends SettingsSection>(
  section: S,
  patch: SettingsPatch<S>,
  read: (stored: AppSettings) => string,
) => Promise<CommitOutcome>;

function errorText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.trim() === '' ? 'The change could not be saved.' : text;
}

/** True for a short while after each call of the returned function, restarting the time on every call. */
function useFlash(durationMs: number): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const flash = useCallback(() => {
    setOn(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setOn(false), durationMs);
  }, [durationMs]);
  return [on, flash];
}

/**
 * The application settings. Every control saves on its own through the
 * core, which validates and normalises the value; the screen then shows the
 * document the core stored, so a clamped entry shows its clamped value.
 */
export default function SettingsScreen() {
  const { settings, setSection, resetToDefaults } = useSettings();
  const [error, setError] = useState<string | null>(null);
  const [saved, flashSaved] = useFlash(SAVED_FLASH_MS);

  const run = useCallback(
    async (action: () => Promise<unknown>): SaveResult => {
      try {
        await action();
        flashSaved();
        return true;
      } catch (caught) {
        setError(errorText(caught));
        return false;
      }
    },
    [flashSaved],
  );

  const save: Save = useCallback((section, patch) => run(() => setSection(section, patch)), [run, setSection]);

  const commit: Commit = useCallback(
    async (section, patch, read) => {
      try {
        const stored = await setSection(section, patch);
        flashSaved();
        return { stored: read(stored) };
      } catch (caught) {
        return { error: errorText(caught) };
      }
    },
    [flashSaved, setSection],
  );

  return (
    <>
      <div className="page-head page-head--actions">
        <div>
          <h1 tabIndex={-1}>Settings</h1>
          <p className="page-head__lead" role="status">
            {saved ? SAVED_TEXT : SUBTITLE}
          </p>
        </div>
        <button type="button" className="button" onClick={() => void run(resetToDefaults)} disabled={!settings}>
          Reset defaults
        </button>
      </div>

      {error !== null ? (
        <div className="banner banner--error" role="alert">
          <p className="banner__text">{error}</p>
          <button type="button" className="button button--quiet" onClick={() => setError(null)}>
            Dismiss
          </button>
        </div>
      ) : null}

      {settings ? (
        <div className="settings-layout">
          <SectionNav />
          <div className="settings-sections">
            <GeneralSection value={settings.general} save={save} commit={commit} />
            <AppearanceSection value={settings.appearance} save={save} />
            <OfflineSection value={settings.offline} save={save} commit={commit} />
            <DeviceSection value={settings.device} commit={commit} />
            <DataSection value={settings.data} save={save} commit={commit} />
            <ProjectsSection value={settings.projects} save={save} commit={commit} />
            <PilotSection value={settings.pilot} />
            <AiSection value={settings.ai} save={save} commit={commit} />
          </div>
        </div>
      ) : (
        <section className="panel">
          <p>Loading settings…</p>
        </section>
      )}
    </>
  );
}

/**
 * Jumps to a section. Buttons rather than links: the location hash is the
 * route, so an in-page anchor would leave the settings screen.
 */
function SectionNav() {
  const jump = (id: SectionId) => {
    const section = document.getElementById(id);
    if (!section) return;
    section.scrollIntoView({ block: 'start' });
    section.querySelector<HTMLElement>('h2')?.focus({ preventScroll: true });
  };
  return (
    <nav className="settings-nav" aria-label="Settings sections">
      <ul>
        {SECTIONS.map((section) => (
          <li key={section.id}>
            <button type="button" onClick={() => jump(section.id)}>
              {section.title}
            </button>
          </li>
        ))}
      </ul>
    </nav>
  );
}

function Section({ id, children }: { id: SectionId; children: ReactNode }) {
  const title = SECTIONS.find((section) => section.id === id)!.title;
  return (
    <section id={id} className="panel settings-section" aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`} className="settings-section__title" tabIndex={-1}>
        {title}
      </h2>
      {children}
    </section>
  );
}

function GeneralSection({ value, save, commit }: { value: AppSettings['general']; save: Save; commit: Commit }) {
  return (
    <Section id="settings-general">
      <EntryField
        label="Identity service"
        hint="Velmora identity spine base URL. Changing it takes effect on next sign-in."
        value={value.identityBaseUrl}
        onCommit={(text) => commit('general', { identityBaseUrl: text }, (stored) => stored.general.identityBaseUrl)}
      />
      <EntryField
        label="Platform API"
        hint="Base URL of the platform API for projects and sync."
        value={value.platformApiUrl}
        onCommit={(text) => commit('general', { platformApiUrl: text }, (stored) => stored.general.platformApiUrl)}
      />
      <SelectField
        label="Environment"
        hint="Shown on the diagnostics screen."
        value={value.environment}
        options={ENVIRONMENTS}
        onChange={(environment) => save('general', { environment })}
      />
      <SelectField
        label="Sync transport"
        hint="Local echo completes queued changes on this device, for demonstrations."
        value={value.syncTransport}
        options={SYNC_TRANSPORTS}
        onChange={(syncTransport) => save('general', { syncTransport })}
      />
      <SwitchField
        label="Sync on reconnect"
        hint="Send the queued changes as soon as the connection returns."
        checked={value.autoSyncOnReconnect}
        onChange={(autoSyncOnReconnect) => save('general', { autoSyncOnReconnect })}
      />
    </Section>
  );
}

function AppearanceSection({ value, save }: { value: AppSettings['appearance']; save: Save }) {
  return (
    <Section id="settings-appearance">
      <ChoiceButtons
        label="Theme"
        hint="Applied at once. System follows the light or dark preference of the operating system."
        value={value.theme}
        options={THEMES}
        onChange={(theme) => save('appearance', { theme })}
      />
      <SelectField
        label="Density"
        hint="Spacing of lists and forms."
        value={value.density}
        options={DENSITIES}
        onChange={(density) => save('appearance', { density })}
      />
    </Section>
  );
}

function OfflineSection({ value, save, commit }: { value: AppSettings['offline']; save: Save; commit: Commit }) {
  return (
    <Section id="settings-offline">
      <EntryField
        label="Auto-sync interval"
        hint="How often changes are synced and the platform is checked; at least 15 seconds."
        value={String(value.autoSyncIntervalSec)}
        numeric
        unit="seconds"
        onCommit={(text) =>
          commit('offline', { autoSyncIntervalSec: parseNumberEntry(text) }, (stored) => String(stored.offline.autoSyncIntervalSec))
        }
      />
      <EntryField
        label="Local storage cap"
        hint="Space offline records and files may take on this device: at least 128 MB. A non-number or 0 becomes 2048; below 128 becomes 128."
        value={String(value.maxStorageMb)}
        numeric
        unit="MB"
        onCommit={(text) => commit('offline', { maxStorageMb: parseNumberEntry(text) }, (stored) => String(stored.offline.maxStorageMb))}
      />
      <SwitchField
        label="Sync on metered connections"
        hint="Also sync over mobile data and other metered networks."
        checked={value.syncOnMetered}
        onChange={(syncOnMetered) => save('offline', { syncOnMetered })}
      />
    </Section>
  );
}

function DeviceSection({ value, commit }: { value: AppSettings['device']; commit: Commit }) {
  return (
    <Section id="settings-device">
      <EntryField
        label="Device display name"
        hint="Shown for this device instead of its host name."
        placeholder="e.g. Site Office — Toughbook"
        value={value.nameOverride}
        onCommit={(text) => commit('device', { nameOverride: text }, (stored) => stored.device.nameOverride)}
      />
      <InfoField label="Trust status">See Devices → this device.</InfoField>
      <InfoField label="App updates">Checking for and installing updates arrives in a later version.</InfoField>
    </Section>
  );
}

function DataSection({ value, save, commit }: { value: AppSettings['data']; save: Save; commit: Commit }) {
  return (
    <Section id="settings-data">
      <EntryField
        label="Keep failed sync records"
        hint="How long failed sync operations stay for review; at least 1 day."
        value={String(value.retainFailedSyncDays)}
        numeric
        unit="days"
        onCommit={(text) =>
          commit('data', { retainFailedSyncDays: parseNumberEntry(text) }, (stored) => String(stored.data.retainFailedSyncDays))
        }
      />
      <SwitchField
        label="Include logs in diagnostics export"
        hint="Adds the most recent log records to the diagnostics file."
        checked={value.includeLogsInDiagnostics}
        onChange={(includeLogsInDiagnostics) => save('data', { includeLogsInDiagnostics })}
      />
      <SwitchField
        label="Anonymous usage telemetry"
        hint="Sends one anonymous heartbeat a day."
        checked={value.anonymousTelemetry}
        onChange={(anonymousTelemetry) => save('data', { anonymousTelemetry })}
      />
    </Section>
  );
}

function ProjectsSection({ value, save, commit }: { value: AppSettings['projects']; save: Save; commit: Commit }) {
  const numbered = value.numberingMode === 'sequential' || value.numberingMode === 'yearly';
  return (
    <Section id="settings-projects">
      <EntryField
        label="Project types"
        hint="Offered in the project form. One per line."
        value={typesToText(value.types)}
        multiline
        onCommit={(text) => {
          const types = textToTypes(text);
          // Only blank lines or spaces changed: nothing to store, the field just tidies up.
          return sameList(types, value.types)
            ? Promise.resolve({ stored: typesToText(value.types) })
            : commit('projects', { types }, (stored) => typesToText(stored.projects.types));
        }}
      />
      <SelectField
        label="Project numbering"
        value={value.numberingMode}
        options={PROJECT_NUMBERING}
        onChange={(numberingMode) => save('projects', { numberingMode })}
      />
      {numbered ? (
        <>
          <EntryField
            label="Number prefix"
            value={value.numberingPrefix}
            onCommit={(text) => commit('projects', { numberingPrefix: text }, (stored) => stored.projects.numberingPrefix)}
          />
          <EntryField
            label="Sequence length"
            hint="Digits of the running number, 1 to 10."
            value={String(value.numberingSeqLength)}
            numeric
            onCommit={(text) =>
              commit('projects', { numberingSeqLength: parseNumberEntry(text) }, (stored) => String(stored.projects.numberingSeqLength))
            }
          />
        </>
      ) : null}
      {value.numberingMode === 'sequential' ? (
        <EntryField
          label="Next number"
          hint="The number the next project gets; at least 1."
          value={String(value.numberingNextSeq)}
          numeric
          onCommit={(text) =>
            commit('projects', { numberingNextSeq: parseNumberEntry(text) }, (stored) => String(stored.projects.numberingNextSeq))
          }
        />
      ) : null}
      <SelectField
        label="Procurement numbering"
        hint="Numbering of purchase orders, RFQs, contracts, variations, claims, invoices, estimates, timesheets, diary entries and defects."
        value={value.poNumberingMode}
        options={PROCUREMENT_NUMBERING}
        onChange={(poNumberingMode) => save('projects', { poNumberingMode })}
      />
    </Section>
  );
}

/** Shown but not yet switchable: turning pilot mode on also trims the navigation, which arrives with the organisation features. */
function PilotSection({ value }: { value: AppSettings['pilot'] }) {
  return (
    <Section id="settings-pilot">
      <SwitchField
        label="Residential Builder Pilot Mode"
        hint="Pilot mode arrives with the organisation features."
        checked={value.enabled}
        disabled
        onChange={() => Promise.resolve(false)}
      />
    </Section>
  );
}

function AiSection({ value, save, commit }: { value: AppSettings['ai']; save: Save; commit: Commit }) {
  return (
    <Section id="settings-ai">
      <SwitchField
        label="Enable AI features"
        hint="Shown on the diagnostics screen."
        checked={value.enabled}
        onChange={(enabled) => save('ai', { enabled })}
      />
      <SelectField
        label="Provider"
        value={value.provider}
        options={AI_PROVIDERS}
        onChange={(provider) => save('ai', { provider })}
      />
      <EntryField
        label="Local model endpoint"
        hint="Address of a language-model server on this machine."
        value={value.localEndpoint}
        onCommit={(text) => commit('ai', { localEndpoint: text }, (stored) => stored.ai.localEndpoint)}
      />
      <EntryField
        label="Model"
        placeholder="(auto)"
        value={value.model}
        onCommit={(text) => commit('ai', { model: text }, (stored) => stored.ai.model)}
      />
    </Section>
  );
}
