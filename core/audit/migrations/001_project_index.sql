-- Every audit entry names the project it belongs to, so that a project's
-- activity is read through an index rather than by scanning the newest
-- entries of every record. From here on the audit trail's schema is this
-- area's.
--
-- An entry belongs to a project when it is about the project itself (entity
-- type project: its entity id) or when its metadata is a JSON object naming
-- the project (metadata.projectId, a text). AuditRepository::append fills the
-- column by the same rule.
ALTER TABLE audit_log ADD COLUMN project_id TEXT;

-- CASE evaluates its branches in order, so json_type never sees text that
-- is not JSON.
UPDATE audit_log SET project_id = CASE
        WHEN lower(entity_type) = 'project' THEN entity_id
        WHEN metadata IS NULL OR NOT json_valid(metadata) THEN NULL
        WHEN json_type(metadata, '$.projectId') = 'text' THEN json_extract(metadata, '$.projectId')
    END;

-- The activity feed: one project's entries newest first (created_at, then
-- the order written, which the index carries as its rowid). Entries of no
-- project are left out of the index.
CREATE INDEX IF NOT EXISTS idx_audit_log_project ON audit_log (project_id, created_at) WHERE project_id IS NOT NULL;
