import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { AppSettings, SettingsSection } from '../../bridge';
import { parseNumberEntry, sameList, textToTypes, typesToText, useSettings, type SettingsPatch } from '../../shared/settings';
import { UpdateControl } from '../../shared/updates';
import {
  ChoiceButtons,
  EntryField,
  InfoField,
  SelectField,
  SwitchField,
  type CommitOutcome,
  type SaveResult,
} from './fields';
import { FIELDS, SECTIONS, type SettingField } from './table';

const SUBTITLE = 'Kept on this device; each change is saved as you make it.';
const SAVED_TEXT = 'Saved on this device.';
const SAVED_FLASH_MS = 1800;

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
            {SECTIONS.map(({ section, title }) => (
              <Section key={section} id={sectionId(section)} title={title}>
                {FIELDS.filter((def) => def.section === section).map((def) => (
                  <SettingRow key={def.kind === 'info' ? def.label : def.field} def={def} settings={settings} save={save} commit={commit} />
                ))}
                {section === 'device' ? <UpdateControl /> : null}
              </Section>
            ))}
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

/** The element id of a section, the target of its button in the section list. */
function sectionId(section: SettingsSection): string {
  return `settings-${section}`;
}

/**
 * Jumps to a section. Buttons rather than links: the location hash is the
 * route, so an in-page anchor would leave the settings screen.
 */
function SectionNav() {
  const jump = (id: string) => {
    const section = document.getElementById(id);
    if (!section) return;
    section.scrollIntoView({ block: 'start' });
    section.querySelector<HTMLElement>('h2')?.focus({ preventScroll: true });
  };
  return (
    <nav className="settings-nav" aria-label="Settings sections">
      <ul>
        {SECTIONS.map(({ section, title }) => (
          <li key={section}>
            <button type="button" onClick={() => jump(sectionId(section))}>
              {title}
            </button>
          </li>
        ))}
      </ul>
    </nav>
  );
}

function Section({ id, title, children }: { id: string; title: string; children: ReactNode }) {
  return (
    <section id={id} className="panel settings-section" aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`} className="settings-section__title" tabIndex={-1}>
        {title}
      </h2>
      {children}
    </section>
  );
}

/** A row's reading of the stored document: the section's values and one field's value. */
function stored(settings: AppSettings, section: SettingsSection, field: string): unknown {
  return (settings[section] as unknown as Record<string, unknown>)[field];
}

/**
 * Renders one row of the table with the control of its kind. Choices save at
 * once; typed entries save when the person leaves the field or presses Enter
 * and read back the value the core stored, which the field shows.
 */
function SettingRow({ def, settings, save, commit }: { def: SettingField; settings: AppSettings; save: Save; commit: Commit }) {
  if (def.kind === 'info') return <InfoField label={def.label}>{def.text}</InfoField>;
  const shownWhen = def.shownWhen as ((values: AppSettings[SettingsSection]) => boolean) | undefined;
  if (shownWhen && !shownWhen(settings[def.section])) return null;

  const { section, field, label, hint } = def;
  const patch = (value: unknown) => ({ [field]: value }) as SettingsPatch<typeof section>;
  const current = stored(settings, section, field);

  switch (def.kind) {
    case 'text':
    case 'url':
      return (
        <EntryField
          label={label}
          hint={hint}
          placeholder={def.placeholder}
          inputMode={def.kind === 'url' ? 'url' : undefined}
          value={String(current)}
          onCommit={(text) => commit(section, patch(text), (after) => String(stored(after, section, field)))}
        />
      );
    case 'number':
      return (
        <EntryField
          label={label}
          hint={hint}
          value={String(current)}
          numeric
          unit={def.unit}
          onCommit={(text) => commit(section, patch(parseNumberEntry(text)), (after) => String(stored(after, section, field)))}
        />
      );
    case 'lines': {
      const list = current as string[];
      return (
        <EntryField
          label={label}
          hint={hint}
          value={typesToText(list)}
          multiline
          onCommit={(text) => {
            const lines = textToTypes(text);
            // Only blank lines or spaces changed: nothing to store, the field just tidies up.
            return sameList(lines, list)
              ? Promise.resolve({ stored: typesToText(list) })
              : commit(section, patch(lines), (after) => typesToText(stored(after, section, field) as string[]));
          }}
        />
      );
    }
    case 'switch':
      return (
        <SwitchField
          label={label}
          hint={hint}
          checked={current as boolean}
          disabled={def.disabled}
          onChange={(checked) => (def.disabled ? Promise.resolve(false) : save(section, patch(checked)))}
        />
      );
    case 'select':
    case 'choice': {
      const choices = Object.entries(def.options as Record<string, string>).map(([value, text]) => ({ value, label: text }));
      const Control = def.kind === 'select' ? SelectField : ChoiceButtons;
      return (
        <Control
          label={label}
          hint={hint}
          value={current as string}
          options={choices}
          onChange={(value) => save(section, patch(value))}
        />
      );
    }
  }
}
