-- Version 12 (project_client_id): links a project to its client legal entity
-- (CLIENT record id); client_contact_id keeps pointing at the contact person.

ALTER TABLE projects ADD COLUMN client_id TEXT;
