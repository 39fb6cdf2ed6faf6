-- Version 13 (project_site_fields): persists the project's site fields with the
-- row - state/territory code, site coordinates, and whether the project code is
-- a provisional offline number (0/1) awaiting the server's allocation.

ALTER TABLE projects ADD COLUMN state TEXT;
ALTER TABLE projects ADD COLUMN latitude REAL;
ALTER TABLE projects ADD COLUMN longitude REAL;
ALTER TABLE projects ADD COLUMN number_provisional INTEGER NOT NULL DEFAULT 0;
