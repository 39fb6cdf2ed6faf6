import { useQuery } from '@tanstack/react-query';
import { Plus, X } from 'lucide-react';
import { useId, useState } from 'react';
import { invoke, type ModuleEntity } from '../../bridge';
import { Button } from '../../ui';
import { useDebounced } from '../../shared/entities/useDebounced';

/** The client a project names: the CLIENT's id and name, and its primary contact when it has one. */
export interface ClientChoice {
  clientId: string;
  name: string;
  contactId: string | null;
}

const SHOWN = 8;

function text(record: ModuleEntity, key: string): string {
  const value = record.data[key];
  return typeof value === 'string' ? value : '';
}

function choiceOf(client: ModuleEntity): ClientChoice {
  const contact = text(client, 'primaryContact');
  return { clientId: client.entityId, name: client.name, contactId: contact || null };
}

/** Every CLIENT whose name or text (email, phone) contains the search, as the core lists them. */
async function searchClients(search: string, limit: number): Promise<ModuleEntity[]> {
  const filter: { entityType: 'CLIENT'; search?: string } = { entityType: 'CLIENT' };
  if (search.trim() !== '') filter.search = search.trim();
  const page = await invoke('workspace.listEntities', { filter, page: { limit } });
  return page.items;
}

/**
 * Creates a client as the picker does: an existing client with the same
 * email or name (letter case ignored) is picked instead; otherwise a CLIENT
 * and its primary CONTACT (an individual of the same name, email and phone,
 * linked as primary) are saved through the core.
 */
async function createClient(name: string, email: string, phone: string): Promise<ClientChoice> {
  const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();
  for (const probe of [email, name]) {
    if (probe.trim() === '') continue;
    const found = (await searchClients(probe, 50)).find(
      (client) => (email.trim() !== '' && same(text(client, 'email'), email)) || same(client.name, name),
    );
    if (found) return choiceOf(found);
  }
  const details = { email: email.trim(), phone: phone.trim() };
  const client = await invoke('workspace.saveEntity', {
    input: { entityType: 'CLIENT', name: name.trim(), data: { status: 'active', clientType: 'individual', contacts: [], ...details } },
  });
  const contact = await invoke('workspace.saveEntity', {
    input: {
      entityType: 'CONTACT',
      name: name.trim(),
      data: { type: 'individual', status: 'active', client: client.entityId, clientRole: 'primary', ...details },
    },
  });
  await invoke('workspace.saveEntity', {
    input: { entityType: 'CLIENT', entityId: client.entityId, name: client.name, data: { ...client.data, primaryContact: contact.entityId } },
  });
  return { clientId: client.entityId, name: client.name, contactId: contact.entityId };
}

/** The project form's client picker: a chosen client with its clear button, else a search over the clients and "New client". */
export function ClientPicker({ value, onChange, disabled = false }: { value: ClientChoice | null; onChange: (client: ClientChoice | null) => void; disabled?: boolean }) {
  const id = useId();
  const [search, setSearch] = useState('');
  const settled = useDebounced(search, 150);
  const [creating, setCreating] = useState<{ name: string; email: string; phone: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const matches = useQuery({
    queryKey: ['entities', 'CLIENT', 'picker', settled.trim()],
    queryFn: () => searchClients(settled, SHOWN),
    enabled: value === null && creating === null,
  });

  if (value) {
    return (
      <div className="client-picker client-picker--chosen">
        <span className="client-picker__name">{value.name || value.clientId}</span>
        <button type="button" className="icon-button" title="Clear client" aria-label="Clear client" disabled={disabled} onClick={() => onChange(null)}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
    );
  }

  if (creating) {
    const create = async () => {
      if (creating.name.trim() === '') {
        setError('Client name is required');
        return;
      }
      setBusy(true);
      setError(null);
      try {
        onChange(await createClient(creating.name, creating.email, creating.phone));
        setCreating(null);
      } catch (failure) {
        setError(failure instanceof Error ? failure.message : String(failure));
      } finally {
        setBusy(false);
      }
    };
    return (
      <div
        className="client-picker client-picker--new"
        role="group"
        aria-label="New client"
        onKeyDown={(event) => {
          // Enter creates the client here; it must not save the whole project form around the picker.
          if (event.key === 'Enter' && event.target instanceof HTMLInputElement) {
            event.preventDefault();
            void create();
          }
        }}
      >
        <label htmlFor={`${id}-name`}>Name *</label>
        <input id={`${id}-name`} className="input" value={creating.name} autoFocus onChange={(event) => setCreating({ ...creating, name: event.target.value })} />
        <label htmlFor={`${id}-email`}>Email</label>
        <input id={`${id}-email`} type="email" className="input" value={creating.email} onChange={(event) => setCreating({ ...creating, email: event.target.value })} />
        <label htmlFor={`${id}-phone`}>Phone</label>
        <input id={`${id}-phone`} type="tel" className="input" value={creating.phone} onChange={(event) => setCreating({ ...creating, phone: event.target.value })} />
        {error ? (
          <p className="project-form__error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="client-picker__buttons">
          <Button onClick={() => setCreating(null)} disabled={busy}>
            Cancel
          </Button>
          <Button variant="primary" onClick={() => void create()} disabled={busy}>
            Create &amp; assign
          </Button>
        </div>
      </div>
    );
  }

  const rows = matches.data ?? [];
  return (
    <div className="client-picker">
      <input
        id={id}
        className="input"
        type="search"
        aria-label="Client"
        placeholder="Search clients by name, email or phone…"
        value={search}
        disabled={disabled}
        onChange={(event) => setSearch(event.target.value)}
        onKeyDown={(event) => {
          // Enter picks the first match rather than saving the form around the picker.
          if (event.key === 'Enter') {
            event.preventDefault();
            const first = matches.data?.[0];
            if (first) onChange(choiceOf(first));
          }
        }}
      />
      <ul className="client-picker__list" aria-label="Matching clients">
        {matches.isPending ? <li className="client-picker__empty">Reading clients…</li> : null}
        {matches.isError ? <li className="client-picker__empty">{matches.error instanceof Error ? matches.error.message : String(matches.error)}</li> : null}
        {!matches.isPending && !matches.isError && rows.length === 0 ? <li className="client-picker__empty">No matching clients.</li> : null}
        {rows.map((client) => (
          <li key={client.entityId}>
            <button type="button" className="client-picker__option" disabled={disabled} onClick={() => onChange(choiceOf(client))}>
              <span>{client.name}</span>
              <span className="client-picker__detail">{[text(client, 'email'), text(client, 'phone')].filter(Boolean).join(' · ')}</span>
            </button>
          </li>
        ))}
      </ul>
      <Button
        variant="quiet"
        icon={<Plus size={14} aria-hidden="true" />}
        disabled={disabled}
        onClick={() => {
          setError(null);
          setCreating({ name: search.trim(), email: '', phone: '' });
        }}
      >
        New client
      </Button>
    </div>
  );
}
