-- Version 5 (phase4a_assets): stored files (assets) and the upload/download
-- transfer queue with resume offsets (asset_transfers).

CREATE TABLE IF NOT EXISTS assets (
    id                  TEXT PRIMARY KEY,
    asset_id            TEXT NOT NULL,
    organization_id     TEXT NOT NULL,
    project_id          TEXT,
    entity_type         TEXT,
    entity_id           TEXT,
    filename            TEXT NOT NULL,
    original_filename   TEXT NOT NULL,
    extension           TEXT NOT NULL DEFAULT '',
    mime_type           TEXT NOT NULL DEFAULT 'application/octet-stream',
    size_bytes          INTEGER NOT NULL DEFAULT 0,
    checksum            TEXT NOT NULL DEFAULT '',
    classification      TEXT NOT NULL DEFAULT 'STANDARD'
                        CHECK (classification IN ('PUBLIC', 'STANDARD', 'SENSITIVE', 'RESTRICTED', 'HIGHLY_RESTRICTED')),
    storage_provider    TEXT NOT NULL DEFAULT 'local',
    storage_location    TEXT NOT NULL DEFAULT '',
    thumbnail_location  TEXT,
    uploaded_by         TEXT,
    version             INTEGER NOT NULL DEFAULT 1,
    status              TEXT NOT NULL DEFAULT 'pending'
                        CHECK (status IN ('pending', 'uploading', 'available', 'syncing', 'offline_cached',
                                          'failed', 'archived', 'deleted', 'local_only')),
    deleted_at          TEXT,
    created_at          TEXT NOT NULL,
    updated_at          TEXT NOT NULL,
    UNIQUE (organization_id, asset_id)
);

CREATE INDEX IF NOT EXISTS idx_assets_project ON assets (project_id, entity_type);
CREATE INDEX IF NOT EXISTS idx_assets_entity ON assets (entity_type, entity_id);
CREATE INDEX IF NOT EXISTS idx_assets_checksum ON assets (checksum);
CREATE INDEX IF NOT EXISTS idx_assets_status ON assets (status);

CREATE TABLE IF NOT EXISTS asset_transfers (
    id                 TEXT PRIMARY KEY,
    asset_id           TEXT NOT NULL,
    direction          TEXT NOT NULL CHECK (direction IN ('upload', 'download')),
    status             TEXT NOT NULL DEFAULT 'queued'
                       CHECK (status IN ('queued', 'running', 'paused', 'retrying', 'completed', 'failed', 'cancelled')),
    priority           INTEGER NOT NULL DEFAULT 5,
    total_bytes        INTEGER NOT NULL DEFAULT 0,
    transferred_bytes  INTEGER NOT NULL DEFAULT 0,
    remote_upload_id   TEXT,
    local_path         TEXT,
    error              TEXT,
    attempts           INTEGER NOT NULL DEFAULT 0,
    created_at         TEXT NOT NULL,
    updated_at         TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_transfers_status ON asset_transfers (status, priority);
