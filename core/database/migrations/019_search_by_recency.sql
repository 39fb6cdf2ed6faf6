-- Version 19 (search_by_recency): the record search index is read newest
-- change first and stops once a page is full, whatever the search.
--
-- Index rows are numbered by a key that grows with every change of a record
-- (entity_search_keys: key → the record's rowid), so walking the index from
-- the highest key down meets the most recently changed records first. A
-- record whose change arrives out of time order (the sync engine bringing
-- in an older record) is allowed for by entity_search_blocks: for every
-- block of 1024 keys, the latest updated_at of any record written with a key
-- up to the end of that block. A walk stops once it holds a full page of
-- matches newer than everything the rest of the index can hold.
--
-- The index holds no copy of the text (contentless): deleting an entry
-- names the words it was written with, which the triggers compute from the
-- old row exactly as they were computed for the new one. Besides the text
-- (the name and the text values of `data`, each line ended by a line feed,
-- and two more at the end so that every character starts a trigram) every
-- entry carries three one-trigram tokens: the record's type, its project
-- and its deleted/archived state, so that a filtered search is answered
-- inside the index. The type and project tokens are hashes (three private
-- use characters): a collision only adds candidates, which the list's own
-- conditions leave out. The hash is repeated in the repositories' search
-- code (kScopeTokenSql) and must stay the same.

DROP TRIGGER IF EXISTS module_entities_search_insert;
DROP TRIGGER IF EXISTS module_entities_search_update;
DROP TRIGGER IF EXISTS module_entities_search_delete;
DROP TABLE IF EXISTS entity_search;

CREATE TABLE IF NOT EXISTS entity_search_keys (
    key           INTEGER PRIMARY KEY AUTOINCREMENT,
    entity_rowid  INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_entity_search_keys_row ON entity_search_keys (entity_rowid);

CREATE TABLE IF NOT EXISTS entity_search_blocks (
    block  INTEGER PRIMARY KEY,
    upto   TEXT NOT NULL
);

CREATE VIRTUAL TABLE IF NOT EXISTS entity_search USING fts5(
    body, scope_kind, scope_project, scope_state,
    tokenize = 'trigram', content = '', columnsize = 0);

-- The terms of one row's entry (the same expressions in every trigger).
CREATE TRIGGER IF NOT EXISTS module_entities_search_insert AFTER INSERT ON module_entities BEGIN
    INSERT INTO entity_search_keys (entity_rowid) VALUES (new.rowid);
    INSERT INTO entity_search (rowid, body, scope_kind, scope_project, scope_state)
    SELECT key,
        new.name || char(10)
            || CASE WHEN json_valid(new.data)
                    THEN coalesce((SELECT group_concat(value, char(10)) FROM json_tree(new.data) WHERE type = 'text'), '')
                    ELSE '' END
            || char(10, 10),
        CASE WHEN new.entity_type IS NULL THEN char(63743, 63743, 63743) ELSE char(
            57344 + (coalesce(unicode(substr(new.entity_type, 1, 1)), 0) * 31 + coalesce(unicode(substr(new.entity_type, -1, 1)), 0) * 7 + length(new.entity_type)) % 6000,
            57344 + (coalesce(unicode(substr(new.entity_type, 2, 1)), 0) * 31 + coalesce(unicode(substr(new.entity_type, -2, 1)), 0) * 7 + length(new.entity_type) * 3) % 6000,
            57344 + (coalesce(unicode(substr(new.entity_type, 3, 1)), 0) * 31 + coalesce(unicode(substr(new.entity_type, -3, 1)), 0) * 7 + coalesce(unicode(substr(new.entity_type, -4, 1)), 0)) % 6000) END,
        CASE WHEN new.project_id IS NULL THEN char(63743, 63743, 63743) ELSE char(
            57344 + (coalesce(unicode(substr(new.project_id, 1, 1)), 0) * 31 + coalesce(unicode(substr(new.project_id, -1, 1)), 0) * 7 + length(new.project_id)) % 6000,
            57344 + (coalesce(unicode(substr(new.project_id, 2, 1)), 0) * 31 + coalesce(unicode(substr(new.project_id, -2, 1)), 0) * 7 + length(new.project_id) * 3) % 6000,
            57344 + (coalesce(unicode(substr(new.project_id, 3, 1)), 0) * 31 + coalesce(unicode(substr(new.project_id, -3, 1)), 0) * 7 + coalesce(unicode(substr(new.project_id, -4, 1)), 0)) % 6000) END,
        char(63488 + (new.deleted != 0) * 2 + (new.archived != 0), 63488, 63488)
      FROM entity_search_keys WHERE entity_rowid = new.rowid;
    INSERT INTO entity_search_blocks (block, upto)
    SELECT key >> 10, max(new.updated_at, coalesce((SELECT upto FROM entity_search_blocks ORDER BY block DESC LIMIT 1), ''))
      FROM entity_search_keys WHERE entity_rowid = new.rowid
    ON CONFLICT (block) DO UPDATE SET upto = max(upto, excluded.upto);
END;

CREATE TRIGGER IF NOT EXISTS module_entities_search_delete AFTER DELETE ON module_entities BEGIN
    INSERT INTO entity_search (entity_search, rowid, body, scope_kind, scope_project, scope_state)
    SELECT 'delete', key,
        old.name || char(10)
            || CASE WHEN json_valid(old.data)
                    THEN coalesce((SELECT group_concat(value, char(10)) FROM json_tree(old.data) WHERE type = 'text'), '')
                    ELSE '' END
            || char(10, 10),
        CASE WHEN old.entity_type IS NULL THEN char(63743, 63743, 63743) ELSE char(
            57344 + (coalesce(unicode(substr(old.entity_type, 1, 1)), 0) * 31 + coalesce(unicode(substr(old.entity_type, -1, 1)), 0) * 7 + length(old.entity_type)) % 6000,
            57344 + (coalesce(unicode(substr(old.entity_type, 2, 1)), 0) * 31 + coalesce(unicode(substr(old.entity_type, -2, 1)), 0) * 7 + length(old.entity_type) * 3) % 6000,
            57344 + (coalesce(unicode(substr(old.entity_type, 3, 1)), 0) * 31 + coalesce(unicode(substr(old.entity_type, -3, 1)), 0) * 7 + coalesce(unicode(substr(old.entity_type, -4, 1)), 0)) % 6000) END,
        CASE WHEN old.project_id IS NULL THEN char(63743, 63743, 63743) ELSE char(
            57344 + (coalesce(unicode(substr(old.project_id, 1, 1)), 0) * 31 + coalesce(unicode(substr(old.project_id, -1, 1)), 0) * 7 + length(old.project_id)) % 6000,
            57344 + (coalesce(unicode(substr(old.project_id, 2, 1)), 0) * 31 + coalesce(unicode(substr(old.project_id, -2, 1)), 0) * 7 + length(old.project_id) * 3) % 6000,
            57344 + (coalesce(unicode(substr(old.project_id, 3, 1)), 0) * 31 + coalesce(unicode(substr(old.project_id, -3, 1)), 0) * 7 + coalesce(unicode(substr(old.project_id, -4, 1)), 0)) % 6000) END,
        char(63488 + (old.deleted != 0) * 2 + (old.archived != 0), 63488, 63488)
      FROM entity_search_keys WHERE entity_rowid = old.rowid;
    DELETE FROM entity_search_keys WHERE entity_rowid = old.rowid;
END;

-- A change takes the record's entry out and writes it again under a new key.
CREATE TRIGGER IF NOT EXISTS module_entities_search_update
AFTER UPDATE OF name, data, updated_at, entity_type, project_id, archived, deleted ON module_entities BEGIN
    INSERT INTO entity_search (entity_search, rowid, body, scope_kind, scope_project, scope_state)
    SELECT 'delete', key,
        old.name || char(10)
            || CASE WHEN json_valid(old.data)
                    THEN coalesce((SELECT group_concat(value, char(10)) FROM json_tree(old.data) WHERE type = 'text'), '')
                    ELSE '' END
            || char(10, 10),
        CASE WHEN old.entity_type IS NULL THEN char(63743, 63743, 63743) ELSE char(
            57344 + (coalesce(unicode(substr(old.entity_type, 1, 1)), 0) * 31 + coalesce(unicode(substr(old.entity_type, -1, 1)), 0) * 7 + length(old.entity_type)) % 6000,
            57344 + (coalesce(unicode(substr(old.entity_type, 2, 1)), 0) * 31 + coalesce(unicode(substr(old.entity_type, -2, 1)), 0) * 7 + length(old.entity_type) * 3) % 6000,
            57344 + (coalesce(unicode(substr(old.entity_type, 3, 1)), 0) * 31 + coalesce(unicode(substr(old.entity_type, -3, 1)), 0) * 7 + coalesce(unicode(substr(old.entity_type, -4, 1)), 0)) % 6000) END,
        CASE WHEN old.project_id IS NULL THEN char(63743, 63743, 63743) ELSE char(
            57344 + (coalesce(unicode(substr(old.project_id, 1, 1)), 0) * 31 + coalesce(unicode(substr(old.project_id, -1, 1)), 0) * 7 + length(old.project_id)) % 6000,
            57344 + (coalesce(unicode(substr(old.project_id, 2, 1)), 0) * 31 + coalesce(unicode(substr(old.project_id, -2, 1)), 0) * 7 + length(old.project_id) * 3) % 6000,
            57344 + (coalesce(unicode(substr(old.project_id, 3, 1)), 0) * 31 + coalesce(unicode(substr(old.project_id, -3, 1)), 0) * 7 + coalesce(unicode(substr(old.project_id, -4, 1)), 0)) % 6000) END,
        char(63488 + (old.deleted != 0) * 2 + (old.archived != 0), 63488, 63488)
      FROM entity_search_keys WHERE entity_rowid = old.rowid;
    DELETE FROM entity_search_keys WHERE entity_rowid = old.rowid;
    INSERT INTO entity_search_keys (entity_rowid) VALUES (new.rowid);
    INSERT INTO entity_search (rowid, body, scope_kind, scope_project, scope_state)
    SELECT key,
        new.name || char(10)
            || CASE WHEN json_valid(new.data)
                    THEN coalesce((SELECT group_concat(value, char(10)) FROM json_tree(new.data) WHERE type = 'text'), '')
                    ELSE '' END
            || char(10, 10),
        CASE WHEN new.entity_type IS NULL THEN char(63743, 63743, 63743) ELSE char(
            57344 + (coalesce(unicode(substr(new.entity_type, 1, 1)), 0) * 31 + coalesce(unicode(substr(new.entity_type, -1, 1)), 0) * 7 + length(new.entity_type)) % 6000,
            57344 + (coalesce(unicode(substr(new.entity_type, 2, 1)), 0) * 31 + coalesce(unicode(substr(new.entity_type, -2, 1)), 0) * 7 + length(new.entity_type) * 3) % 6000,
            57344 + (coalesce(unicode(substr(new.entity_type, 3, 1)), 0) * 31 + coalesce(unicode(substr(new.entity_type, -3, 1)), 0) * 7 + coalesce(unicode(substr(new.entity_type, -4, 1)), 0)) % 6000) END,
        CASE WHEN new.project_id IS NULL THEN char(63743, 63743, 63743) ELSE char(
            57344 + (coalesce(unicode(substr(new.project_id, 1, 1)), 0) * 31 + coalesce(unicode(substr(new.project_id, -1, 1)), 0) * 7 + length(new.project_id)) % 6000,
            57344 + (coalesce(unicode(substr(new.project_id, 2, 1)), 0) * 31 + coalesce(unicode(substr(new.project_id, -2, 1)), 0) * 7 + length(new.project_id) * 3) % 6000,
            57344 + (coalesce(unicode(substr(new.project_id, 3, 1)), 0) * 31 + coalesce(unicode(substr(new.project_id, -3, 1)), 0) * 7 + coalesce(unicode(substr(new.project_id, -4, 1)), 0)) % 6000) END,
        char(63488 + (new.deleted != 0) * 2 + (new.archived != 0), 63488, 63488)
      FROM entity_search_keys WHERE entity_rowid = new.rowid;
    INSERT INTO entity_search_blocks (block, upto)
    SELECT key >> 10, max(new.updated_at, coalesce((SELECT upto FROM entity_search_blocks ORDER BY block DESC LIMIT 1), ''))
      FROM entity_search_keys WHERE entity_rowid = new.rowid
    ON CONFLICT (block) DO UPDATE SET upto = max(upto, excluded.upto);
END;

-- The terms of index entries, read by the short searches (one or two
-- characters) to find which trigrams start with what was typed.
CREATE VIRTUAL TABLE IF NOT EXISTS entity_search_terms USING fts5vocab(entity_search, 'row');

-- Existing records, oldest change first, so that keys follow recency.
INSERT INTO entity_search_keys (entity_rowid) SELECT rowid FROM module_entities ORDER BY updated_at, id;

INSERT INTO entity_search (rowid, body, scope_kind, scope_project, scope_state)
SELECT k.key,
    m.name || char(10)
        || CASE WHEN json_valid(m.data)
                THEN coalesce((SELECT group_concat(value, char(10)) FROM json_tree(m.data) WHERE type = 'text'), '')
                ELSE '' END
        || char(10, 10),
    CASE WHEN m.entity_type IS NULL THEN char(63743, 63743, 63743) ELSE char(
        57344 + (coalesce(unicode(substr(m.entity_type, 1, 1)), 0) * 31 + coalesce(unicode(substr(m.entity_type, -1, 1)), 0) * 7 + length(m.entity_type)) % 6000,
        57344 + (coalesce(unicode(substr(m.entity_type, 2, 1)), 0) * 31 + coalesce(unicode(substr(m.entity_type, -2, 1)), 0) * 7 + length(m.entity_type) * 3) % 6000,
        57344 + (coalesce(unicode(substr(m.entity_type, 3, 1)), 0) * 31 + coalesce(unicode(substr(m.entity_type, -3, 1)), 0) * 7 + coalesce(unicode(substr(m.entity_type, -4, 1)), 0)) % 6000) END,
    CASE WHEN m.project_id IS NULL THEN char(63743, 63743, 63743) ELSE char(
        57344 + (coalesce(unicode(substr(m.project_id, 1, 1)), 0) * 31 + coalesce(unicode(substr(m.project_id, -1, 1)), 0) * 7 + length(m.project_id)) % 6000,
        57344 + (coalesce(unicode(substr(m.project_id, 2, 1)), 0) * 31 + coalesce(unicode(substr(m.project_id, -2, 1)), 0) * 7 + length(m.project_id) * 3) % 6000,
        57344 + (coalesce(unicode(substr(m.project_id, 3, 1)), 0) * 31 + coalesce(unicode(substr(m.project_id, -3, 1)), 0) * 7 + coalesce(unicode(substr(m.project_id, -4, 1)), 0)) % 6000) END,
    char(63488 + (m.deleted != 0) * 2 + (m.archived != 0), 63488, 63488)
  FROM entity_search_keys k JOIN module_entities m ON m.rowid = k.entity_rowid;

INSERT INTO entity_search_blocks (block, upto)
SELECT block, max(latest) OVER (ORDER BY block)
  FROM (SELECT k.key >> 10 AS block, max(m.updated_at) AS latest
          FROM entity_search_keys k JOIN module_entities m ON m.rowid = k.entity_rowid GROUP BY 1);

-- One segment for the rebuilt index: smaller, and every search reads one b-tree.
INSERT INTO entity_search (entity_search) VALUES ('optimize');
