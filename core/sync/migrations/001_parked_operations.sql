-- Pulled operations this device could not take: an entry of a pull page
-- that is not a readable operation, or one whose record could not be
-- stored. Each is kept whole (the text as the platform sent it) with the
-- reason, so that the pull moves on past it and a person can see it, retry
-- it or discard it from the sync centre.
CREATE TABLE IF NOT EXISTS sync_parked_operations (
    id            TEXT PRIMARY KEY,
    operation_id  TEXT,
    entity_type   TEXT,
    entity_id     TEXT,
    raw           TEXT NOT NULL,
    reason        TEXT NOT NULL,
    parked_at     TEXT NOT NULL
);

-- The sync centre lists them newest first.
CREATE INDEX IF NOT EXISTS idx_sync_parked_operations_parked ON sync_parked_operations (parked_at, id);
