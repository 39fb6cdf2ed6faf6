-- Version 4 (phase3_module_entities): extra project fields and the unified
-- module_entities table that stores every workspace record (module-specific
-- fields live in the JSON column "data").

ALTER TABLE projects ADD COLUMN project_type TEXT;
ALTER TABLE projects ADD COLUMN tags TEXT NOT NULL DEFAULT '[]';
ALTER TABLE projects ADD COLUMN description TEXT;
ALTER TABLE projects ADD COLUMN target_end_date TEXT;
ALTER TABLE projects ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;

CREATE TABLE IF NOT EXISTS module_entities (
    id               TEXT PRIMARY KEY,
    entity_type      TEXT NOT NULL,
    entity_id        TEXT NOT NULL,
    organization_id  TEXT NOT NULL,
    project_id       TEXT,
    parent_id        TEXT,
    name             TEXT NOT NULL,
    classification   TEXT NOT NULL DEFAULT 'STANDARD'
                     CHECK (classification IN ('PUBLIC', 'STANDARD', 'SENSITIVE', 'RESTRICTED', 'HIGHLY_RESTRICTED')),
    sync_version     INTEGER NOT NULL DEFAULT 1,
    data             TEXT NOT NULL DEFAULT '{}',
    created_at       TEXT NOT NULL,
    updated_at       TEXT NOT NULL,
    created_by       TEXT,
    updated_by       TEXT,
    archived         INTEGER NOT NULL DEFAULT 0,
    deleted          INTEGER NOT NULL DEFAULT 0,
    UNIQUE (entity_type, entity_id)
);

CREATE INDEX IF NOT EXISTS idx_entities_type ON module_entities (entity_type, project_id);
CREATE INDEX IF NOT EXISTS idx_entities_project ON module_entities (project_id, entity_type);
CREATE INDEX IF NOT EXISTS idx_entities_name ON module_entities (name);
CREATE INDEX IF NOT EXISTS idx_entities_parent ON module_entities (parent_id);
CREATE INDEX IF NOT EXISTS idx_entities_class ON module_entities (classification);
