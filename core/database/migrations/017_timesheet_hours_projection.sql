-- Version 18 (timesheet_hours_projection): the timesheet hours projection,
-- and the index that record counts by status read.
--
-- timesheet_hours holds one row per timesheet that is not deleted (archived
-- ones stay): who worked (the record's created_by), on which project and
-- day, for how many whole minutes, and whether it is still clocked in. The
-- data layer keeps it in step with every write of a TIMESHEET record, in the
-- record's own transaction (core/database/Projections.cpp), and can rebuild
-- it from the records at any time; the records stay the truth. The rows
-- below are the timesheets already stored, computed as that code computes
-- them: the work date is data.date, else the date part of data.startTime
-- (ISO dates only); the minutes are data.minutes when it is a number, else
-- data.totalHours × 60, rounded half away from zero.

CREATE TABLE IF NOT EXISTS timesheet_hours (
    entity_id       TEXT PRIMARY KEY,
    project_id      TEXT,
    worker_user_id  TEXT,
    work_date       TEXT,
    minutes         INTEGER NOT NULL DEFAULT 0,
    clocked_in      INTEGER NOT NULL DEFAULT 0 CHECK (clocked_in IN (0, 1))
);

CREATE INDEX IF NOT EXISTS idx_timesheet_hours_project ON timesheet_hours (project_id, work_date);
CREATE INDEX IF NOT EXISTS idx_timesheet_hours_open ON timesheet_hours (worker_user_id, clocked_in, work_date);

INSERT OR REPLACE INTO timesheet_hours (entity_id, project_id, worker_user_id, work_date, minutes, clocked_in)
SELECT entity_id,
       project_id,
       created_by,
       CASE
           WHEN json_type(data, '$.date') = 'text'
                AND json_extract(data, '$.date') GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'
               THEN substr(json_extract(data, '$.date'), 1, 10)
           WHEN json_type(data, '$.startTime') = 'text'
                AND json_extract(data, '$.startTime') GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'
               THEN substr(json_extract(data, '$.startTime'), 1, 10)
       END,
       CASE
           WHEN json_type(data, '$.minutes') IN ('integer', 'real')
               THEN CAST(round(json_extract(data, '$.minutes')) AS INTEGER)
           WHEN json_type(data, '$.totalHours') IN ('integer', 'real')
               THEN CAST(round(json_extract(data, '$.totalHours') * 60) AS INTEGER)
           ELSE 0
       END,
       json_type(data, '$.clockedIn') IS 'true'
  FROM (SELECT entity_id, project_id, created_by, CASE WHEN data = '' THEN '{}' ELSE data END AS data
          FROM module_entities
         WHERE entity_type = 'TIMESHEET' AND deleted = 0)
 -- The records the data layer reads: an empty data column is an empty
 -- object; data that is not a JSON object is damage, and has no row.
 WHERE json_valid(data) AND json_type(data) = 'object';

-- Counts of one record type by status (a register's statistic cards, a
-- ledger's open and paid) are read from this index alone, without parsing
-- any record's JSON. The filters every list applies (deleted, archived, the
-- reader's classifications, a project) are in it too, so that it covers
-- those counts; deleted and archived come first, so that the live records
-- of a type are one range of it. A row whose data is not valid JSON indexes
-- a null status instead of failing the write.
CREATE INDEX IF NOT EXISTS idx_entities_type_status
    ON module_entities (entity_type, deleted, archived,
                        CASE WHEN json_valid(data) THEN json_extract(data, '$.status') END,
                        classification, project_id);
