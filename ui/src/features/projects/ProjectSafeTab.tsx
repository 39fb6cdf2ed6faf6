import { Archive } from 'lucide-react';
import { useState } from 'react';
import { bridgeKind, invoke } from '../../bridge';
import { useAuth } from '../../shared/auth';
import { downloadBlob } from '../../shared/download';
import type { ProjectTabProps } from '../../shared/projectTabs';
import { Banner, Button } from '../../ui';

/** Saves bytes sent as base64 as a file download (browser mode). */
function downloadBytes(fileName: string, base64: string) {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  downloadBlob(fileName, new Blob([bytes], { type: 'application/zip' }));
}

/**
 * The project's Project Safe archive. The core packs it (and records the
 * export in the audit trail): in the window it asks where to save it, in
 * the browser the archive is downloaded.
 */
export default function ProjectSafeTab({ project }: ProjectTabProps) {
  const { permissions } = useAuth();
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const canExport = permissions.has('CAN_EXPORT');

  const run = async () => {
    setBusy(true);
    setDone(false);
    setError(null);
    try {
      let saved = true;
      if (bridgeKind() === 'window') {
        saved = (await invoke('projects.saveArchive', { projectId: project.id })).saved;
      } else {
        const archive = await invoke('projects.exportArchive', { projectId: project.id });
        downloadBytes(archive.fileName, archive.base64);
      }
      setDone(saved);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="project-panel project-safe" aria-labelledby="project-safe-title">
      <h2 id="project-safe-title">Project Safe</h2>
      <p className="project-form__note">
        A checksummed .hvpk archive of this project: its record, its newest 500 audit entries, and its documents, photos, diary entries, RFIs,
        notes and folders.
      </p>
      <div>
        <Button variant="primary" icon={<Archive size={16} aria-hidden="true" />} disabled={!canExport || busy} onClick={() => void run()}>
          {busy ? 'Packing…' : 'Export .hvpk'}
        </Button>
      </div>
      {!canExport ? <p className="project-form__note">Your role does not include CAN_EXPORT.</p> : null}
      {done ? (
        <p className="project-safe__done" role="status">
          Archive exported.
        </p>
      ) : null}
      {error ? (
        <Banner tone="danger" title="The archive could not be exported.">
          {error}
        </Banner>
      ) : null}
    </section>
  );
}
