-- Version 1 (init_schema): creates the core local tables (users, organizations,
-- projects, sync_queue, sync_events, device_registry, settings, audit_log) and
-- their indexes.

CREATE TABLE IF NOT EXISTS users (
    id          TEXT PRIMARY KEY,
    email       TEXT NOT NULL,
    name        TEXT NOT NULL,
    org_id      TEXT,
    roles       TEXT NOT NULL DEFAULT '[]',
    avatar_url  TEXT,
    version     INTEGER NOT NULL DEFAULT 1,
    updated_at  TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS organizations (
    id          TEXT PRIMARY KEY,
    name        TEXT NOT NULL,
    slug        TEXT,
    abn         TEXT,
    plan        TEXT NOT NULL DEFAULT 'free',
    version     INTEGER NOT NULL DEFAULT 1,
    updated_at  TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS projects (
    id            TEXT PRIMARY KEY,
    org_id        TEXT NOT NULL,
    name          TEXT NOT NULL,
    code          TEXT,
    client_name   TEXT,
    address       TEXT,
    status        TEXT NOT NULL DEFAULT 'preconstruction',
    start_date    TEXT,
    end_date      TEXT,
    budget_cents  INTEGER,
    version       INTEGER NOT NULL DEFAULT 1,
    updated_at    TEXT NOT NULL,
    deleted_at    TEXT
);

CREATE TABLE IF NOT EXISTS sync_queue (
    id           TEXT PRIMARY KEY,
    record_type  TEXT NOT NULL,
    record_id    TEXT NOT NULL,
    operation    TEXT NOT NULL CHECK (operation IN ('CREATE', 'UPDATE', 'DELETE')),
    status       TEXT NOT NULL DEFAULT 'PENDING'
                 CHECK (status IN ('PENDING', 'SYNCING', 'COMPLETE', 'FAILED', 'CONFLICT')),
    version      INTEGER NOT NULL DEFAULT 1,
    user_id      TEXT,
    payload      TEXT,
    error        TEXT,
    attempts     INTEGER NOT NULL DEFAULT 0,
    created_at   TEXT NOT NULL,
    updated_at   TEXT NOT NULL,
    synced_at    TEXT
);

CREATE INDEX IF NOT EXISTS idx_sync_queue_status ON sync_queue (status);
CREATE INDEX IF NOT EXISTS idx_sync_queue_record ON sync_queue (record_type, record_id);

CREATE TABLE IF NOT EXISTS sync_events (
    id           TEXT PRIMARY KEY,
    queue_id     TEXT,
    direction    TEXT NOT NULL CHECK (direction IN ('push', 'pull')),
    status       TEXT NOT NULL,
    message      TEXT,
    record_type  TEXT,
    record_id    TEXT,
    created_at   TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_sync_events_created ON sync_events (created_at);

CREATE TABLE IF NOT EXISTS device_registry (
    id             TEXT PRIMARY KEY,
    name           TEXT NOT NULL,
    platform       TEXT NOT NULL,
    os_version     TEXT,
    app_version    TEXT,
    trust_status   TEXT NOT NULL DEFAULT 'restricted'
                   CHECK (trust_status IN ('trusted', 'restricted', 'browser_only')),
    last_sync_at   TEXT,
    registered_at  TEXT NOT NULL,
    is_current     INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS settings (
    key         TEXT PRIMARY KEY,
    value       TEXT NOT NULL,
    updated_at  TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS audit_log (
    id           TEXT PRIMARY KEY,
    actor        TEXT,
    action       TEXT NOT NULL,
    entity_type  TEXT,
    entity_id    TEXT,
    metadata     TEXT,
    created_at   TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_audit_log_created ON audit_log (created_at);
