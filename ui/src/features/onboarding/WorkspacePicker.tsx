import { useState } from 'react';
import { invoke, type FirstRunProbe, type OnboardingTenant } from '../../bridge';
import { failureText } from './wizardModel';

/** One button per workspace of the account; choosing one switches to it and checks again. */
export function WorkspacePicker({
  tenants,
  onProbe,
}: {
  tenants: readonly OnboardingTenant[];
  onProbe: (probe: FirstRunProbe) => void;
}) {
  const [joining, setJoining] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const choose = async (tenantId: string) => {
    setJoining(tenantId);
    setError(null);
    try {
      onProbe(await invoke('onboarding.chooseTenant', { tenantId }));
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setJoining(null);
    }
  };

  return (
    <>
      <h1 tabIndex={-1}>Choose your workspace</h1>
      <p className="first-run__lead">Your account belongs to more than one business.</p>
      {error ? (
        <p className="first-run__error" role="alert">
          {error}
        </p>
      ) : null}
      <ul className="first-run__tenants">
        {tenants.map((tenant) => (
          <li key={tenant.id}>
            <button
              type="button"
              className="first-run__tenant"
              disabled={joining !== null}
              onClick={() => void choose(tenant.id)}
            >
              <span className="first-run__tenant-name">
                {joining === tenant.id ? 'Joining…' : `${tenant.name}${tenant.current ? ' (current)' : ''}`}
              </span>
              <span className="first-run__tenant-roles">{tenant.roles.join(', ')}</span>
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}
