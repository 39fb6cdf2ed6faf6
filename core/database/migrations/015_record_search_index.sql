-- Version 15 (record_search_index): a trigram full-text index over the name
-- and the text values inside `data` of every module entity, and over the
-- searchable fields of every project, so that a search answers from an index
-- instead of reading every row. Keys and JSON punctuation are left out: a
-- search for "status" finds records whose values say it, not every record
-- that has a status field.
--
-- The index is kept in step by triggers, so every writer (the workspace, the
-- sync engine, a later migration) updates it in the same statement as the
-- row. Index rows share the rowid of the row they describe; archived and
-- deleted rows stay indexed and are filtered when the index is joined back.
-- The trigram tokenizer folds letter case (beyond ASCII too), and a phrase of
-- three or more characters matches any substring.

CREATE VIRTUAL TABLE IF NOT EXISTS entity_search USING fts5(name, body, tokenize = 'trigram');
CREATE VIRTUAL TABLE IF NOT EXISTS project_search USING fts5(name, body, tokenize = 'trigram');

CREATE TRIGGER IF NOT EXISTS module_entities_search_insert AFTER INSERT ON module_entities BEGIN
    INSERT INTO entity_search (rowid, name, body)
    VALUES (new.rowid, new.name,
        CASE WHEN json_valid(new.data)
             THEN (SELECT group_concat(value, char(10)) FROM json_tree(new.data) WHERE type = 'text')
             ELSE '' END);
END;

CREATE TRIGGER IF NOT EXISTS module_entities_search_update AFTER UPDATE OF name, data ON module_entities BEGIN
    DELETE FROM entity_search WHERE rowid = old.rowid;
    INSERT INTO entity_search (rowid, name, body)
    VALUES (new.rowid, new.name,
        CASE WHEN json_valid(new.data)
             THEN (SELECT group_concat(value, char(10)) FROM json_tree(new.data) WHERE type = 'text')
             ELSE '' END);
END;

CREATE TRIGGER IF NOT EXISTS module_entities_search_delete AFTER DELETE ON module_entities BEGIN
    DELETE FROM entity_search WHERE rowid = old.rowid;
END;

CREATE TRIGGER IF NOT EXISTS projects_search_insert AFTER INSERT ON projects BEGIN
    INSERT INTO project_search (rowid, name, body)
    VALUES (new.rowid, new.name,
        coalesce(new.code, '') || char(10) || coalesce(new.client_name, '') || char(10) || coalesce(new.address, ''));
END;

CREATE TRIGGER IF NOT EXISTS projects_search_update AFTER UPDATE OF name, code, client_name, address ON projects BEGIN
    DELETE FROM project_search WHERE rowid = old.rowid;
    INSERT INTO project_search (rowid, name, body)
    VALUES (new.rowid, new.name,
        coalesce(new.code, '') || char(10) || coalesce(new.client_name, '') || char(10) || coalesce(new.address, ''));
END;

CREATE TRIGGER IF NOT EXISTS projects_search_delete AFTER DELETE ON projects BEGIN
    DELETE FROM project_search WHERE rowid = old.rowid;
END;

INSERT INTO entity_search (rowid, name, body)
SELECT rowid, name,
       CASE WHEN json_valid(data)
            THEN (SELECT group_concat(value, char(10)) FROM json_tree(module_entities.data) WHERE type = 'text')
            ELSE '' END
  FROM module_entities;

INSERT INTO project_search (rowid, name, body)
SELECT rowid, name, coalesce(code, '') || char(10) || coalesce(client_name, '') || char(10) || coalesce(address, '') FROM projects;
