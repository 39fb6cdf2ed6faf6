-- Version 18 (remove_example_rows): a company's own database starts empty.
-- Versions 2-9 wrote example rows into every database: five projects, the
-- sync-centre queue rows sq-001..sq-005, the sync history se-001..se-004 and
-- three devices. They belong to demo workspaces only, which are written by
-- the demo seed. Here they are removed from every database that does not hold
-- a demo workspace (no `demo.workspaceSeededAt` setting), and only while they
-- are exactly as seeded: a row someone changed, a project that a record or an
-- asset of their own belongs to, or a queue item of theirs stays.

-- Projects, with every column as versions 2-17 left it ---------------------
WITH seeded (id, name, code, client_name, address, status, start_date, end_date, budget_cents, version, updated_at) AS (
    VALUES
    ('prj-kestrel-st-townhouses', 'Kestrel Street Townhouses', 'EXC-2401', 'Harlow & Voss Property Group',
     '18-22 Kestrel Street, Wynnum QLD 4178', 'active', '2024-08-05', '2025-11-28', 248500000, 11,
     '2025-02-02T22:40:00.000Z'),
    ('prj-ashgrove-medical', 'Ashgrove Medical Suites Fit-out', 'EXC-2407', 'Ashgrove Health Partners',
     '44 Waterworks Road, Ashgrove QLD 4060', 'preconstruction', '2025-04-14', '2025-10-31', 86000000, 2,
     '2025-01-30T04:10:00.000Z'),
    ('prj-carina-renovation', 'Carina Queenslander Renovation', 'EXC-2403', 'R. & J. Okafor',
     '9 Mayfair Street, Carina QLD 4152', 'active', '2024-11-18', '2025-06-20', 61250000, 5,
     '2025-02-01T06:25:00.000Z'),
    ('prj-newstead-office', 'Newstead Office Tenancy Fitout', 'EXC-2392', 'Longreach Freight Pty Ltd',
     'Level 3, 71 Commercial Road, Newstead QLD 4006', 'on_hold', '2024-06-03', '2025-03-14', 132000000, 4,
     '2025-02-02T01:55:00.000Z'),
    ('prj-example-214', 'Example Estate Lot 214 Display Home', 'EXC-2214', 'Tran & Whitfield',
     'Lot 214 Banksia Parade, Example Estate, Logan Reserve QLD 4133', 'handover', '2024-03-11', '2025-01-31',
     54800000, 8, '2025-01-31T07:00:00.000Z')
)
DELETE FROM projects
 WHERE NOT EXISTS (SELECT 1 FROM settings WHERE key = 'demo.workspaceSeededAt')
   AND EXISTS (
       SELECT 1 FROM seeded s
        WHERE s.id = projects.id
          AND s.name IS projects.name AND s.code IS projects.code AND s.client_name IS projects.client_name
          AND s.address IS projects.address AND s.status IS projects.status
          AND s.start_date IS projects.start_date AND s.end_date IS projects.end_date
          AND s.budget_cents IS projects.budget_cents AND s.version IS projects.version
          AND s.updated_at IS projects.updated_at)
   AND org_id = 'org-example'
   AND deleted_at IS NULL
   AND classification = 'STANDARD'
   AND project_type IS NULL AND tags = '[]' AND description IS NULL AND target_end_date IS NULL AND archived = 0
   AND client_contact_id IS NULL AND tender_submitted_date IS NULL AND award_date IS NULL AND lot_number IS NULL
   AND client_id IS NULL AND state IS NULL AND latitude IS NULL AND longitude IS NULL AND number_provisional = 0
   AND NOT EXISTS (SELECT 1 FROM module_entities e WHERE e.project_id = projects.id)
   AND NOT EXISTS (SELECT 1 FROM assets a WHERE a.project_id = projects.id)
   AND NOT EXISTS (SELECT 1 FROM project_exports x WHERE x.project_id = projects.id)
   AND NOT EXISTS (SELECT 1 FROM sync_queue q WHERE q.record_id = projects.id AND substr(q.id, 1, 3) <> 'sq-');

-- Queue rows, closed as COMPLETE by version 9 ------------------------------
WITH seeded (id, record_type, record_id, operation, version, user_id, payload, attempts, created_at, updated_at, synced_at) AS (
    VALUES
    ('sq-001', 'project', 'prj-kestrel-st-townhouses', 'UPDATE', 11, 'usr-marco-feeney',
     '{"id":"prj-kestrel-st-townhouses","changes":{"budgetCents":248500000},"note":"Budget revised after variation V-014 approval"}',
     0, '2025-02-03T07:12:00.000Z', '2025-02-03T07:12:00.000Z', '2025-02-03T07:12:00.000Z'),
    ('sq-002', 'diary', 'dia-20250203-lot214', 'CREATE', 1, 'usr-marco-feeney',
     '{"projectId":"prj-example-214","date":"2025-02-03","weather":"Fine, 29 C","summary":"Handover defects walk-through with client","photoCount":4}',
     2, '2025-02-03T05:30:00.000Z', '2025-02-03T05:48:00.000Z', '2025-02-03T05:48:00.000Z'),
    ('sq-003', 'project', 'prj-carina-renovation', 'UPDATE', 5, 'usr-dana-whitlock',
     '{"id":"prj-carina-renovation","changes":{"endDate":"2025-06-20"},"note":"Completion moved after kitchen joinery delay"}',
     1, '2025-02-01T06:20:00.000Z', '2025-02-01T06:25:00.000Z', '2025-02-01T06:25:00.000Z'),
    ('sq-004', 'project', 'prj-newstead-office', 'UPDATE', 3, 'usr-marco-feeney',
     '{"id":"prj-newstead-office","changes":{"status":"active"},"note":"Resume fitout works"}',
     1, '2025-02-02T01:40:00.000Z', '2025-02-02T01:55:00.000Z', '2025-02-02T01:55:00.000Z'),
    ('sq-005', 'timesheet', 'ts-20250203-mfeeney', 'CREATE', 1, 'usr-marco-feeney',
     '{"projectId":"prj-kestrel-st-townhouses","workerId":"usr-marco-feeney","date":"2025-02-03","hours":8.5,"costCode":"02-100"}',
     0, '2025-02-03T08:05:00.000Z', '2025-02-03T08:05:00.000Z', '2025-02-03T08:05:00.000Z')
)
DELETE FROM sync_queue
 WHERE NOT EXISTS (SELECT 1 FROM settings WHERE key = 'demo.workspaceSeededAt')
   AND EXISTS (
       SELECT 1 FROM seeded s
        WHERE s.id = sync_queue.id
          AND s.record_type IS sync_queue.record_type AND s.record_id IS sync_queue.record_id
          AND s.operation IS sync_queue.operation AND s.version IS sync_queue.version
          AND s.user_id IS sync_queue.user_id AND s.payload IS sync_queue.payload
          AND s.attempts IS sync_queue.attempts AND s.created_at IS sync_queue.created_at
          AND s.updated_at IS sync_queue.updated_at AND s.synced_at IS sync_queue.synced_at)
   AND status = 'COMPLETE'
   AND error IS NULL
   AND conflict_id IS NULL AND conflict_level IS NULL AND remote_version IS NULL AND remote_payload IS NULL;

-- Sync history --------------------------------------------------------------
WITH seeded (id, queue_id, direction, status, message, record_type, record_id, created_at) AS (
    VALUES
    ('se-001', 'sq-003', 'push', 'COMPLETE', NULL, 'project', 'prj-carina-renovation', '2025-02-01T06:25:00.000Z'),
    ('se-002', 'sq-002', 'push', 'FAILED', 'Push failed: connection timeout after 30s',
     'diary', 'dia-20250203-lot214', '2025-02-03T05:48:00.000Z'),
    ('se-003', 'sq-004', 'push', 'CONFLICT', 'Version conflict — remote v4 vs local v3',
     'project', 'prj-newstead-office', '2025-02-02T01:55:00.000Z'),
    ('se-004', NULL, 'pull', 'COMPLETE', 'Pulled 12 changed records from platform', NULL, NULL, '2025-02-03T08:12:00.000Z')
)
DELETE FROM sync_events
 WHERE NOT EXISTS (SELECT 1 FROM settings WHERE key = 'demo.workspaceSeededAt')
   AND EXISTS (
       SELECT 1 FROM seeded s
        WHERE s.id = sync_events.id
          AND s.queue_id IS sync_events.queue_id AND s.direction IS sync_events.direction
          AND s.status IS sync_events.status AND s.message IS sync_events.message
          AND s.record_type IS sync_events.record_type AND s.record_id IS sync_events.record_id
          AND s.created_at IS sync_events.created_at);

-- Devices (none of them was ever this device) ------------------------------
WITH seeded (id, name, platform, os_version, app_version, trust_status, last_sync_at, registered_at) AS (
    VALUES
    ('dev-site-ipad', 'Site iPad - Kestrel Street', 'ios', '17.5', '0.1.0', 'restricted',
     '2025-02-03T06:40:00.000Z', '2024-08-05T21:00:00.000Z'),
    ('dev-office-macbook', 'Office MacBook Pro', 'macos', '14.4', '0.1.0', 'trusted',
     '2025-02-03T08:12:00.000Z', '2024-06-10T23:30:00.000Z'),
    ('dev-browser-preview', 'Browser preview', 'browser', NULL, NULL, 'browser_only',
     '2025-01-29T03:45:00.000Z', '2025-01-14T01:20:00.000Z')
)
DELETE FROM device_registry
 WHERE NOT EXISTS (SELECT 1 FROM settings WHERE key = 'demo.workspaceSeededAt')
   AND EXISTS (
       SELECT 1 FROM seeded s
        WHERE s.id = device_registry.id
          AND s.name IS device_registry.name AND s.platform IS device_registry.platform
          AND s.os_version IS device_registry.os_version AND s.app_version IS device_registry.app_version
          AND s.trust_status IS device_registry.trust_status AND s.last_sync_at IS device_registry.last_sync_at
          AND s.registered_at IS device_registry.registered_at)
   AND is_current = 0;
