import { useState } from 'react';
import { invoke } from '../../bridge';
import { Button } from '../../ui';
import { failureText } from './wizardModel';

const CARDS = [
  {
    title: 'Start at Dashboard',
    text: 'See what is waiting on you — claims to certify, variations to approve, timesheets to check — and how sync is going.',
  },
  {
    title: 'Try Industry',
    text: 'The workspace is set up as a residential builder: the labels, modules and trades follow that industry.',
  },
  {
    title: 'Check Intelligence',
    text: 'Budgets, claims and variations across the five sample jobs show where money and time are going.',
  },
];

const PLACES = [
  'Wattlebird Crescent Family Home — a job under way with its diary, RFI, trusses on order and a variation waiting.',
  'Carramar Avenue Knockdown Rebuild — a rain delay, a failed stair inspection and its NCR.',
  'Tuckerberry Way Coastal Home — handover, with the last defects and the final claim.',
  'Suppliers, plant and the team — organisation-wide records every job uses.',
];

/** The demo session's welcome over the sample workspace; "Open my workspace" ends the first run. */
export function DemoOrientation({ seeded, onDone }: { seeded: boolean; onDone: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const open = async () => {
    setBusy(true);
    setError(null);
    try {
      await invoke('onboarding.complete');
      onDone();
    } catch (failure) {
      setError(failureText(failure));
      setBusy(false);
    }
  };

  return (
    <>
      <h1 tabIndex={-1}>Welcome to your demo workspace</h1>
      <p className="first-run__lead">
        {seeded
          ? 'The sample workspace is loaded: a residential builder with five jobs at different stages, their site records, safety, quality and money.'
          : 'Offline-capable · all records stay on this device first.'}
      </p>
      <div className="first-run__cards">
        {CARDS.map((card) => (
          <section key={card.title} className="panel first-run__card">
            <h2>{card.title}</h2>
            <p>{card.text}</p>
          </section>
        ))}
      </div>
      <h2 className="first-run__subhead">Good places to start</h2>
      <ul className="first-run__list">
        {PLACES.map((place) => (
          <li key={place}>{place}</li>
        ))}
      </ul>
      {error ? (
        <p className="first-run__error" role="alert">
          {error}
        </p>
      ) : null}
      <Button variant="primary" onClick={() => void open()} disabled={busy} autoFocus>
        {busy ? 'Opening…' : 'Open my workspace'}
      </Button>
    </>
  );
}
