-- Version 10 (project_workflow_fields): tender/award workflow fields on
-- projects - the client contact person, tender submitted and award dates, and
-- the lot number.

ALTER TABLE projects ADD COLUMN client_contact_id TEXT;
ALTER TABLE projects ADD COLUMN tender_submitted_date TEXT;
ALTER TABLE projects ADD COLUMN award_date TEXT;
ALTER TABLE projects ADD COLUMN lot_number TEXT;
