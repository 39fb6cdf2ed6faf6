-- Version 3 (phase2_enterprise): conflict tracking on sync_queue, a data
-- classification on projects, the classification registry and the ledger of
-- project export/import files.

ALTER TABLE sync_queue ADD COLUMN conflict_id TEXT;
ALTER TABLE sync_queue ADD COLUMN conflict_level TEXT;
ALTER TABLE sync_queue ADD COLUMN remote_version INTEGER;
ALTER TABLE sync_queue ADD COLUMN remote_payload TEXT;

ALTER TABLE projects ADD COLUMN classification TEXT NOT NULL DEFAULT 'STANDARD';

CREATE TABLE IF NOT EXISTS classification_registry (
    id              TEXT PRIMARY KEY,
    entity_type     TEXT NOT NULL,
    entity_id       TEXT NOT NULL,
    classification  TEXT NOT NULL DEFAULT 'STANDARD'
                    CHECK (classification IN ('PUBLIC', 'STANDARD', 'SENSITIVE', 'RESTRICTED', 'HIGHLY_RESTRICTED')),
    set_by          TEXT,
    set_at          TEXT NOT NULL,
    updated_at      TEXT NOT NULL,
    UNIQUE (entity_type, entity_id)
);

CREATE INDEX IF NOT EXISTS idx_classification_entity ON classification_registry (entity_type, entity_id);
CREATE INDEX IF NOT EXISTS idx_classification_class ON classification_registry (classification);

CREATE TABLE IF NOT EXISTS project_exports (
    id            TEXT PRIMARY KEY,
    project_id    TEXT NOT NULL,
    direction     TEXT NOT NULL CHECK (direction IN ('export', 'import')),
    file_name     TEXT,
    checksum      TEXT,
    status        TEXT NOT NULL DEFAULT 'complete',
    performed_by  TEXT,
    created_at    TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_project_exports_project ON project_exports (project_id);
