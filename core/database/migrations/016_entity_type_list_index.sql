-- Version 16 (entity_type_list_index): a register screen lists one record
-- type newest change first. Without an index in that order every page of a
-- type with thousands of records sorted the whole type first; with it a page
-- is read straight from the index.

CREATE INDEX IF NOT EXISTS idx_entities_type_updated ON module_entities (entity_type, updated_at, id);
