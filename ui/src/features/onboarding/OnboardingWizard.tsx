import { useQuery } from '@tanstack/react-query';
import { Plus, Trash2 } from 'lucide-react';
import { useEffect, useId, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { invoke, type OnboardingChoice, type OnboardingOptions } from '../../bridge';
import { Button, Spinner } from '../../ui';
import {
  defaultInviteRole,
  failureText,
  LAST_STEP,
  serviceLabel,
  stepLabel,
  STEP_NAMES,
  summaryLines,
  type WizardSummary,
} from './wizardModel';

interface Worker {
  key: number;
  name: string;
  trade: string;
}

/** What the person has typed on every step; kept while they move back and forth. */
interface Answers {
  businessType: string;
  name: string;
  abn: string;
  address: string;
  state: string;
  phone: string;
  email: string;
  primaryTrade: string;
  suburb: string;
  tagline: string;
  directoryListed: boolean;
  industry: string;
  numberingMode: string;
  numberingPrefix: string;
  projectName: string;
  client: string;
  siteAddress: string;
  siteState: string;
  codes: string[];
  workers: Worker[];
  inviteEmail: string;
  inviteName: string;
  inviteRole: string;
}

/**
 * The ten-step set-up of a new business. "Next" runs the step's save in the
 * core and moves on only when it worked; "Skip" moves on without saving;
 * "Back" returns with what was typed. The last step ends the first run.
 */
export function OnboardingWizard({ onDone }: { onDone: (path?: string) => void }) {
  const options = useQuery({ queryKey: ['onboarding.options'], queryFn: () => invoke('onboarding.options'), staleTime: Infinity });
  const defaults = useQuery({ queryKey: ['onboarding.defaults'], queryFn: () => invoke('onboarding.defaults') });

  if (options.isError || defaults.isError) {
    return (
      <p className="first-run__error" role="alert">
        {failureText(options.error ?? defaults.error)}
      </p>
    );
  }
  if (!options.data || !defaults.data) return <Spinner label="Opening the set-up" size={22} />;
  return (
    <Steps
      options={options.data}
      companyName={defaults.data.companyName}
      isDemo={defaults.data.isDemo}
      inviteRoles={defaults.data.inviteRoles}
      numberingMode={defaults.data.numberingMode}
      numberingPrefix={defaults.data.numberingPrefix}
      onDone={onDone}
    />
  );
}

function Steps({
  options,
  companyName,
  isDemo,
  inviteRoles,
  numberingMode,
  numberingPrefix,
  onDone,
}: {
  options: OnboardingOptions;
  companyName: string;
  isDemo: boolean;
  inviteRoles: OnboardingChoice[];
  numberingMode: string;
  numberingPrefix: string;
  onDone: (path?: string) => void;
}) {
  const [step, setStep] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [summary, setSummary] = useState<WizardSummary>({});
  const [projectId, setProjectId] = useState<string | null>(null);
  const nextKey = useRef(1);
  const [a, setAnswers] = useState<Answers>(() => ({
    businessType: 'builder',
    name: companyName,
    abn: '',
    address: '',
    state: '',
    phone: '',
    email: '',
    primaryTrade: 'builder',
    suburb: '',
    tagline: '',
    directoryListed: true,
    industry: 'residential',
    numberingMode: numberingMode || 'sequential',
    numberingPrefix,
    projectName: '',
    client: '',
    siteAddress: '',
    siteState: '',
    codes: options.costCodes.map((code) => code.value),
    workers: [{ key: 0, name: '', trade: 'carpenter' }],
    inviteEmail: '',
    inviteName: '',
    inviteRole: defaultInviteRole(inviteRoles),
  }));
  const set = <K extends keyof Answers>(key: K, value: Answers[K]) => setAnswers((prev) => ({ ...prev, [key]: value }));
  const headingRef = useRef<HTMLHeadingElement>(null);

  // Each step announces itself: focus goes to its heading.
  useEffect(() => headingRef.current?.focus(), [step]);

  /** The step's save; answers what the summary should remember. */
  const save = async (): Promise<Partial<WizardSummary>> => {
    switch (step) {
      case 0:
        await invoke('onboarding.saveBusinessType', { businessType: a.businessType });
        return {};
      case 1: {
        const saved = await invoke('onboarding.saveIdentity', {
          name: a.name,
          abn: a.abn,
          address: a.address,
          state: a.state,
          phone: a.phone,
          email: a.email,
          businessType: a.businessType,
        });
        return { company: typeof saved?.name === 'string' ? saved.name : a.name.trim() };
      }
      case 2:
        await invoke('onboarding.saveDirectory', {
          primaryTrade: a.primaryTrade,
          suburb: a.suburb,
          tagline: a.tagline,
          directoryListed: a.directoryListed,
        });
        return {};
      case 3: {
        await invoke('onboarding.saveIndustry', { industry: a.industry });
        return { industry: options.industries.find((choice) => choice.industry === a.industry)?.label };
      }
      case 4:
        await invoke('onboarding.saveNumbering', { numberingMode: a.numberingMode, numberingPrefix: a.numberingPrefix });
        return {};
      case 5: {
        const project = await invoke('onboarding.createFirstProject', {
          name: a.projectName,
          client: a.client,
          address: a.siteAddress,
          state: a.siteState,
          ...(projectId ? { projectId } : {}),
        });
        if (!project) return { project: undefined };
        if (typeof project.id === 'string') setProjectId(project.id);
        return { project: typeof project.name === 'string' ? project.name : a.projectName.trim() };
      }
      case 6: {
        const made = await invoke('onboarding.createCostCodes', { codes: a.codes });
        return { costCodes: typeof made?.ensured === 'number' ? made.ensured : a.codes.length };
      }
      case 7: {
        const workers = a.workers.filter((w) => w.name.trim() !== '').map((w) => ({ name: w.name, trade: w.trade }));
        if (workers.length === 0) return { workers: 0 };
        const team = await invoke('onboarding.addTeam', { workers });
        return { workers: typeof team?.workers === 'number' ? team.workers : workers.length };
      }
      case 8: {
        if (isDemo || a.inviteEmail.trim() === '') return {};
        await invoke('onboarding.invite', {
          email: a.inviteEmail,
          role: a.inviteRole,
          ...(a.inviteName.trim() ? { name: a.inviteName } : {}),
        });
        return {
          invited: a.inviteEmail.trim(),
          invitedAs: inviteRoles.find((role) => role.value === a.inviteRole)?.label,
        };
      }
      default:
        return {};
    }
  };

  const next = async () => {
    setBusy(true);
    setError(null);
    try {
      if (step === LAST_STEP) {
        await invoke('onboarding.complete');
        onDone('/');
        return;
      }
      const learnt = await save();
      setSummary((prev) => ({ ...prev, ...learnt }));
      setStep(step + 1);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  const openImport = async (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    try {
      await invoke('onboarding.complete');
      onDone('/import');
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  const title = a.name.trim() || companyName.trim() || 'your business';
  return (
    <div className="wizard">
      <h1 ref={headingRef} tabIndex={-1}>
        Set up {title}
      </h1>
      <p className="first-run__lead">Quick setup — everything is editable later and shared across web, Windows and mobile.</p>
      <div className="wizard__progress" aria-hidden="true">
        {STEP_NAMES.map((name, index) => (
          <span key={name} className={`wizard__segment${index <= step ? ' wizard__segment--done' : ''}`} />
        ))}
      </div>
      <form
        className="panel wizard__step"
        aria-busy={busy}
        onSubmit={(event) => {
          event.preventDefault();
          void next();
        }}
        noValidate
      >
        <h2 className="wizard__step-label" data-testid="wizard-step">
          {stepLabel(step)}
        </h2>
        {step === 0 ? (
          <fieldset className="wizard__choices">
            <legend className="visually-hidden">Business type</legend>
            {options.businessTypes.map((type) => (
              <label key={type.value} className="wizard__choice">
                <input
                  type="radio"
                  name="businessType"
                  value={type.value}
                  checked={a.businessType === type.value}
                  onChange={() => set('businessType', type.value)}
                />
                <span>
                  <strong>{type.label}</strong>
                  <span className="wizard__hint">{type.description}</span>
                </span>
              </label>
            ))}
          </fieldset>
        ) : null}
        {step === 1 ? (
          <div className="wizard__fields">
            <Field label="Company name" value={a.name} onChange={(v) => set('name', v)} autoFocus />
            <Field label="ABN" value={a.abn} onChange={(v) => set('abn', v)} inputMode="numeric" />
            <Field label="Business address" value={a.address} onChange={(v) => set('address', v)} />
            <StateSelect label="State" value={a.state} states={options.states} blank="Choose a state" onChange={(v) => set('state', v)} />
            <Field label="Phone" value={a.phone} onChange={(v) => set('phone', v)} type="tel" />
            <Field label="Email" value={a.email} onChange={(v) => set('email', v)} type="email" />
          </div>
        ) : null}
        {step === 2 ? (
          <div className="wizard__fields">
            <Labelled label="Primary service">
              {(id) => (
                <select id={id} className="input" value={a.primaryTrade} onChange={(e) => set('primaryTrade', e.target.value)}>
                  {options.directoryServices.map((service) => (
                    <option key={service} value={service}>
                      {serviceLabel(service)}
                    </option>
                  ))}
                </select>
              )}
            </Labelled>
            <Field label="Base suburb / postcode" value={a.suburb} onChange={(v) => set('suburb', v)} />
            <Field label="Tagline" value={a.tagline} onChange={(v) => set('tagline', v)} />
            <label className="wizard__check">
              <input type="checkbox" checked={a.directoryListed} onChange={(e) => set('directoryListed', e.target.checked)} />
              Publish my business in the public directory (untick to stay unlisted).
            </label>
          </div>
        ) : null}
        {step === 3 ? (
          <fieldset className="wizard__choices">
            <legend className="visually-hidden">Industry pack</legend>
            {options.industries.map((choice) => (
              <label key={choice.industry} className="wizard__choice">
                <input
                  type="radio"
                  name="industry"
                  value={choice.industry}
                  checked={a.industry === choice.industry}
                  onChange={() => set('industry', choice.industry)}
                />
                <span>
                  <strong>{choice.label}</strong>
                  {choice.trades.length > 0 ? <span className="wizard__hint">{choice.trades.slice(0, 4).join(' · ')}</span> : null}
                </span>
              </label>
            ))}
          </fieldset>
        ) : null}
        {step === 4 ? (
          <div className="wizard__fields">
            <Labelled label="Numbering mode">
              {(id) => (
                <select id={id} className="input" value={a.numberingMode} onChange={(e) => set('numberingMode', e.target.value)}>
                  {options.numberingModes.map((mode) => (
                    <option key={mode.value} value={mode.value}>
                      {mode.label}
                    </option>
                  ))}
                </select>
              )}
            </Labelled>
            <Field label="Prefix" value={a.numberingPrefix} onChange={(v) => set('numberingPrefix', v)} />
          </div>
        ) : null}
        {step === 5 ? (
          <div className="wizard__fields">
            <Field label="Project name" value={a.projectName} onChange={(v) => set('projectName', v)} autoFocus />
            <Field label="Client" value={a.client} onChange={(v) => set('client', v)} />
            <Field label="Site address" value={a.siteAddress} onChange={(v) => set('siteAddress', v)} placeholder="Geocoded automatically" />
            <StateSelect label="State" value={a.siteState} states={options.states} blank="Derive from address" onChange={(v) => set('siteState', v)} />
            <p className="wizard__hint">Leave the name empty to add projects later.</p>
          </div>
        ) : null}
        {step === 6 ? (
          <fieldset className="wizard__codes">
            <legend className="visually-hidden">Starter cost codes</legend>
            {options.costCodes.map((code) => (
              <label key={code.value} className="wizard__check">
                <input
                  type="checkbox"
                  checked={a.codes.includes(code.value)}
                  onChange={(e) =>
                    set('codes', e.target.checked ? [...a.codes, code.value] : a.codes.filter((c) => c !== code.value))
                  }
                />
                <span className="wizard__code">{code.value}</span> {code.label}
              </label>
            ))}
          </fieldset>
        ) : null}
        {step === 7 ? (
          <div className="wizard__team">
            {a.workers.map((worker, index) => (
              <div key={worker.key} className="wizard__worker">
                <input
                  className="input"
                  aria-label={`Worker ${index + 1} name`}
                  placeholder="Worker name"
                  value={worker.name}
                  onChange={(e) => set('workers', a.workers.map((w) => (w.key === worker.key ? { ...w, name: e.target.value } : w)))}
                />
                <select
                  className="input"
                  aria-label={`Worker ${index + 1} trade`}
                  value={worker.trade}
                  onChange={(e) => set('workers', a.workers.map((w) => (w.key === worker.key ? { ...w, trade: e.target.value } : w)))}
                >
                  {options.trades.map((trade) => (
                    <option key={trade} value={trade}>
                      {serviceLabel(trade)}
                    </option>
                  ))}
                </select>
                <Button
                  variant="quiet"
                  aria-label={`Remove worker ${index + 1}`}
                  icon={<Trash2 size={16} />}
                  onClick={() => set('workers', a.workers.filter((w) => w.key !== worker.key))}
                />
              </div>
            ))}
            <Button
              icon={<Plus size={16} />}
              onClick={() => set('workers', [...a.workers, { key: nextKey.current++, name: '', trade: 'carpenter' }])}
            >
              Add worker
            </Button>
          </div>
        ) : null}
        {step === 8 ? (
          isDemo ? (
            <p className="wizard__hint">User invites need the Velmora identity service — skip this step in demo mode.</p>
          ) : (
            <div className="wizard__fields">
              <Field label="Work email" value={a.inviteEmail} onChange={(v) => set('inviteEmail', v)} type="email" />
              <Field label="Name (optional)" value={a.inviteName} onChange={(v) => set('inviteName', v)} />
              <Labelled label="Role">
                {(id) => (
                  <>
                    <select
                      id={id}
                      className="input"
                      value={a.inviteRole}
                      aria-describedby={`${id}-what`}
                      onChange={(e) => set('inviteRole', e.target.value)}
                    >
                      {inviteRoles.map((role) => (
                        <option key={role.value} value={role.value}>
                          {role.label}
                        </option>
                      ))}
                    </select>
                    <span id={`${id}-what`} className="wizard__hint" data-testid="invite-role-description">
                      {inviteRoles.find((role) => role.value === a.inviteRole)?.description ?? ''}
                    </span>
                  </>
                )}
              </Labelled>
              <p className="wizard__hint">
                When they sign up or sign in with this email, they join {title} with this role — no set-up of their own.
              </p>
            </div>
          )
        ) : null}
        {step === LAST_STEP ? (
          <div className="wizard__done">
            <p className="wizard__done-title">You're set up.</p>
            <ul className="first-run__list" data-testid="wizard-summary">
              {summaryLines(summary).map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
            <p className="wizard__hint">
              Next: open the dashboard to see what is waiting on you, add your suppliers and clients, or bring your existing
              records across.
            </p>
            <a href="#/import" className="button" onClick={(event) => void openImport(event)}>
              Import existing data
            </a>
          </div>
        ) : null}
        {error ? (
          <p className="first-run__error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="wizard__actions">
          <Button onClick={() => setStep(step - 1)} disabled={step === 0 || busy}>
            Back
          </Button>
          {step < LAST_STEP ? (
            <Button variant="quiet" onClick={() => setStep(step + 1)} disabled={busy}>
              Skip
            </Button>
          ) : null}
          <Button type="submit" variant="primary" disabled={busy}>
            {busy ? 'Working…' : step === LAST_STEP ? 'Start working' : 'Next'}
          </Button>
        </div>
      </form>
    </div>
  );
}

function Labelled({ label, children }: { label: string; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className="wizard__field">
      <label htmlFor={id}>{label}</label>
      {children(id)}
    </div>
  );
}

function Field({
  label,
  value,
  onChange,
  type = 'text',
  placeholder,
  inputMode,
  autoFocus,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  type?: string;
  placeholder?: string;
  inputMode?: 'numeric' | 'text';
  autoFocus?: boolean;
}) {
  return (
    <Labelled label={label}>
      {(id) => (
        <input
          id={id}
          className="input"
          type={type}
          value={value}
          placeholder={placeholder}
          inputMode={inputMode}
          autoFocus={autoFocus}
          onChange={(event) => onChange(event.target.value)}
        />
      )}
    </Labelled>
  );
}

function StateSelect({
  label,
  value,
  states,
  blank,
  onChange,
}: {
  label: string;
  value: string;
  states: readonly string[];
  blank: string;
  onChange: (value: string) => void;
}) {
  return (
    <Labelled label={label}>
      {(id) => (
        <select id={id} className="input" value={value} onChange={(event) => onChange(event.target.value)}>
          <option value="">{blank}</option>
          {states.map((state) => (
            <option key={state} value={state}>
              {state}
            </option>
          ))}
        </select>
      )}
    </Labelled>
  );
}
