-- Version 14 (list_order_indexes): indexes in the order the lists of changeable
-- records are read (newest change first, the id breaking ties), so that a page
-- is read from the index instead of sorting the whole table. The queue's
-- index ends in its rowid, which breaks its ties.

CREATE INDEX IF NOT EXISTS idx_entities_updated ON module_entities (updated_at, id);
CREATE INDEX IF NOT EXISTS idx_projects_updated ON projects (updated_at, id);
CREATE INDEX IF NOT EXISTS idx_assets_updated ON assets (updated_at, id);
CREATE INDEX IF NOT EXISTS idx_sync_queue_updated ON sync_queue (updated_at);
