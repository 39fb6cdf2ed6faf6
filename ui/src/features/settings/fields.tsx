import { useId, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { storedNote, type EntryKind } from '../../shared/settings';

/**
 * The controls of the settings screen. Each one saves on its own: choices at
 * once, typed entries when the person leaves the field or presses Enter. A
 * choice's save resolves to true when the core stored the change; on false
 * the control shows the stored value again and the screen says why.
 */
export type SaveResult = Promise<boolean>;

function Row({
  label,
  labelFor,
  labelId,
  hint,
  hintId,
  children,
  inline,
}: {
  label: string;
  labelFor?: string;
  labelId?: string;
  hint?: ReactNode;
  hintId: string;
  children: ReactNode;
  inline?: boolean;
}) {
  return (
    <div className={inline ? 'setting setting--inline' : 'setting'}>
      <div className="setting__text">
        {labelFor ? (
          <label className="setting__label" htmlFor={labelFor} id={labelId}>
            {label}
          </label>
        ) : (
          <span className="setting__label" id={labelId}>
            {label}
          </span>
        )}
        {hint ? (
          <p className="setting__hint" id={hintId}>
            {hint}
          </p>
        ) : null}
      </div>
      <div className="setting__control">{children}</div>
    </div>
  );
}

/**
 * Shows a chosen value at once while its save travels, then whatever the
 * core stored; a refused change falls back to the stored value.
 */
function usePending<T>(stored: T, save: (value: T) => SaveResult): [T, (value: T) => void] {
  const [pending, setPending] = useState<{ value: T } | null>(null);
  const change = (value: T) => {
    const entry = { value };
    setPending(entry);
    void save(value).finally(() => setPending((current) => (current === entry ? null : current)));
  };
  return [pending ? pending.value : stored, change];
}

/** The outcome of saving a typed entry: the value the core stored, as text, or why it refused. */
export type CommitOutcome = { stored: string } | { error: string };

interface EntryFieldProps {
  label: string;
  hint?: ReactNode;
  /** The stored value as text. */
  value: string;
  /** Receives the text as typed; the caller turns it into the value it sends. */
  onCommit: (text: string) => Promise<CommitOutcome>;
  placeholder?: string;
  unit?: string;
  numeric?: boolean;
  multiline?: boolean;
  /** The keyboard a touch screen offers for a one-line entry ("url" for addresses). */
  inputMode?: 'url';
}

/** What the field says under the entry after a save. */
type Feedback = { error: string; text: string } | { note: string; stored: string } | null;

/**
 * A typed entry: a text field, or a text area with one item per line. It holds
 * the person's draft until the core has stored it. A refused save keeps the
 * text in place with the reason beside it; a save the core normalised shows
 * the stored value in the field and says so beside it ("Stored as 15").
 */
export function EntryField({ label, hint, value, onCommit, placeholder, unit, numeric, multiline, inputMode }: EntryFieldProps) {
  const id = useId();
  const hintId = `${id}-hint`;
  const feedbackId = `${id}-feedback`;
  const [draft, setDraft] = useState<string | null>(null);
  const [feedback, setFeedback] = useState<Feedback>(null);
  // Enter followed by leaving the field must not send the same text twice.
  const inFlight = useRef<string | null>(null);
  const kind: EntryKind = numeric ? 'number' : multiline ? 'lines' : 'text';

  // `again` is an explicit Enter: it retries a refused text, which merely
  // leaving the field again does not (the answer would be the same refusal).
  const commit = async (again: boolean) => {
    if (draft === null || inFlight.current === draft) return;
    if (!again && feedback && 'error' in feedback && feedback.text === draft) return;
    if (draft === value) {
      setDraft(null);
      setFeedback(null);
      return;
    }
    const text = draft;
    inFlight.current = text;
    let outcome: CommitOutcome;
    try {
      outcome = await onCommit(text);
    } finally {
      inFlight.current = null;
    }
    if ('error' in outcome) {
      setFeedback({ error: outcome.error, text });
      return;
    }
    const note = storedNote(text, outcome.stored, kind);
    setFeedback(note === null ? null : { note, stored: outcome.stored });
    // Text typed while the save travelled is newer than the answer; keep it.
    setDraft((current) => (current === text ? null : current));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
    if (event.key === 'Escape' && draft !== null) {
      event.preventDefault();
      setDraft(null);
      setFeedback(null);
    } else if (event.key === 'Enter' && (!multiline || event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void commit(true);
    }
  };

  const error = feedback && 'error' in feedback ? feedback.error : null;
  // A note about an older save goes once the stored value has moved on (another save, a reset).
  const note = feedback && 'note' in feedback && feedback.stored === value && draft === null ? feedback.note : null;
  const describedBy = [hint ? hintId : null, error !== null || note !== null ? feedbackId : null].filter(Boolean).join(' ');

  const common = {
    id,
    value: draft ?? value,
    placeholder,
    'aria-describedby': describedBy || undefined,
    'aria-invalid': error !== null ? true : undefined,
    spellCheck: false,
    onChange: (event: { target: { value: string } }) => setDraft(event.target.value),
    onBlur: () => void commit(false),
    onKeyDown,
  };

  return (
    <Row label={label} labelFor={id} hint={hint} hintId={hintId}>
      {multiline ? (
        <textarea className="input input--area" rows={Math.max(4, value.split('\n').length + 1)} {...common} />
      ) : (
        <span className="input-with-unit">
          <input
            className={numeric ? 'input input--number' : 'input'}
            type="text"
            inputMode={numeric ? 'numeric' : inputMode}
            autoComplete="off"
            {...common}
          />
          {unit ? <span className="input-unit">{unit}</span> : null}
        </span>
      )}
      {error !== null ? (
        <p className="setting__error" id={feedbackId} role="alert">
          {error}
        </p>
      ) : note !== null ? (
        <p className="setting__note" id={feedbackId} role="status">
          {note}
        </p>
      ) : null}
    </Row>
  );
}

export function SwitchField({
  label,
  hint,
  checked,
  onChange,
  disabled,
}: {
  label: string;
  hint?: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => SaveResult;
  disabled?: boolean;
}) {
  const id = useId();
  const hintId = `${id}-hint`;
  const [shown, change] = usePending(checked, onChange);
  return (
    <Row label={label} labelFor={id} hint={hint} hintId={hintId} inline>
      <input
        id={id}
        className="switch"
        type="checkbox"
        role="switch"
        checked={shown}
        disabled={disabled}
        aria-describedby={hint ? hintId : undefined}
        onChange={(event) => change(event.target.checked)}
      />
    </Row>
  );
}

export interface Option<T extends string> {
  value: T;
  label: string;
}

/** A field whose value is one of a fixed list of choices. */
interface ChoiceFieldProps<T extends string> {
  label: string;
  hint?: ReactNode;
  value: T;
  options: ReadonlyArray<Option<T>>;
  onChange: (value: T) => SaveResult;
}

export function SelectField<T extends string>({
  label,
  hint,
  value,
  options,
  onChange,
}: ChoiceFieldProps<T>) {
  const id = useId();
  const hintId = `${id}-hint`;
  const [shown, change] = usePending(value, onChange);
  return (
    <Row label={label} labelFor={id} hint={hint} hintId={hintId}>
      <select
        id={id}
        className="input"
        value={shown}
        aria-describedby={hint ? hintId : undefined}
        onChange={(event) => change(event.target.value as T)}
      >
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </Row>
  );
}

/** A small set of choices shown side by side as toggle buttons; the pressed one is the stored value. */
export function ChoiceButtons<T extends string>({
  label,
  hint,
  value,
  options,
  onChange,
}: ChoiceFieldProps<T>) {
  const id = useId();
  const labelId = `${id}-label`;
  const hintId = `${id}-hint`;
  const [shown, change] = usePending(value, onChange);
  return (
    <Row label={label} labelId={labelId} hint={hint} hintId={hintId}>
      <div className="segmented" role="group" aria-labelledby={labelId} aria-describedby={hint ? hintId : undefined}>
        {options.map((option) => (
          <button
            key={option.value}
            type="button"
            className="segmented__option"
            aria-pressed={shown === option.value}
            onClick={() => {
              if (shown !== option.value) change(option.value);
            }}
          >
            {option.label}
          </button>
        ))}
      </div>
    </Row>
  );
}

/** A line of information in a section, not a stored setting. */
export function InfoField({ label, children }: { label: string; children: ReactNode }) {
  const id = useId();
  return (
    <Row label={label} hintId={`${id}-hint`}>
      <p className="setting__info">{children}</p>
    </Row>
  );
}
