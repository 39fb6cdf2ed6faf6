-- Version 2 (seed_data): inserts the demo workspace rows - two organisations,
-- three users, five projects, three devices, the sync-centre fixture rows
-- (queue items sq-001..sq-005 and events se-001..se-004), the first-run flag
-- and the initial audit entry. Every insert is idempotent (fixed ids).

-- Organisations ------------------------------------------------------------
INSERT OR IGNORE INTO organizations (id, name, slug, abn, plan, version, updated_at) VALUES
    ('org-corbelstone', 'Corbelstone Constructions', 'corbelstone', '83 914 571 674',
     'builder-pro', 3, '2025-02-03T08:30:00.000Z'),
    ('org-gullwater', 'Gullwater Electrical', 'gullwater-electrical', '42 615 308 927',
     'subcontractor', 1, '2025-01-20T02:15:00.000Z');

-- Users --------------------------------------------------------------------
INSERT OR IGNORE INTO users (id, email, name, org_id, roles, avatar_url, version, updated_at) VALUES
    ('usr-dana-whitlock', 'dana.whitlock@corbelstone.com.au', 'Dana Whitlock',
     'org-corbelstone', '["estimator","admin"]', NULL, 5, '2025-02-03T08:30:00.000Z'),
    ('usr-marco-feeney', 'marco.feeney@corbelstone.com.au', 'Marco Feeney',
     'org-corbelstone', '["builder"]', NULL, 2, '2025-01-28T23:05:00.000Z'),
    ('usr-priya-nandakumar', 'priya.nandakumar@gullwater.com.au', 'Priya Nandakumar',
     'org-gullwater', '["supplier"]', NULL, 1, '2025-01-20T02:15:00.000Z');

-- Projects (all owned by the building company) ----------------------------
INSERT OR IGNORE INTO projects
    (id, org_id, name, code, client_name, address, status,
     start_date, end_date, budget_cents, version, updated_at)
VALUES
    ('prj-kestrel-st-townhouses', 'org-corbelstone', 'Kestrel Street Townhouses', 'CBS-2401',
     'Harlow & Voss Property Group', '18-22 Kestrel Street, Wynnum QLD 4178', 'active',
     '2024-08-05', '2025-11-28', 248500000, 11, '2025-02-02T22:40:00.000Z'),
    ('prj-ashgrove-medical', 'org-corbelstone', 'Ashgrove Medical Suites Fit-out', 'CBS-2407',
     'Ashgrove Health Partners', '44 Waterworks Road, Ashgrove QLD 4060', 'preconstruction',
     '2025-04-14', '2025-10-31', 86000000, 2, '2025-01-30T04:10:00.000Z'),
    ('prj-carina-renovation', 'org-corbelstone', 'Carina Queenslander Renovation', 'CBS-2403',
     'R. & J. Okafor', '9 Mayfair Street, Carina QLD 4152', 'active',
     '2024-11-18', '2025-06-20', 61250000, 5, '2025-02-01T06:25:00.000Z'),
    ('prj-newstead-office', 'org-corbelstone', 'Newstead Office Tenancy Fitout', 'CBS-2392',
     'Longreach Freight Pty Ltd', 'Level 3, 71 Commercial Road, Newstead QLD 4006', 'on_hold',
     '2024-06-03', '2025-03-14', 132000000, 4, '2025-02-02T01:55:00.000Z'),
    ('prj-saltbush-214', 'org-corbelstone', 'Saltbush Estate Lot 214 Display Home', 'CBS-2214',
     'Tran & Whitfield', 'Lot 214 Banksia Parade, Saltbush Estate, Logan Reserve QLD 4133', 'handover',
     '2024-03-11', '2025-01-31', 54800000, 8, '2025-01-31T07:00:00.000Z');

-- Devices (none of them is this device) -----------------------------------
INSERT OR IGNORE INTO device_registry
    (id, name, platform, os_version, app_version, trust_status, last_sync_at, registered_at, is_current)
VALUES
    ('dev-site-ipad', 'Site iPad - Kestrel Street', 'ios', '17.5', '0.1.0', 'restricted',
     '2025-02-03T06:40:00.000Z', '2024-08-05T21:00:00.000Z', 0),
    ('dev-office-macbook', 'Office MacBook Pro', 'macos', '14.4', '0.1.0', 'trusted',
     '2025-02-03T08:12:00.000Z', '2024-06-10T23:30:00.000Z', 0),
    ('dev-browser-preview', 'Browser preview', 'browser', NULL, NULL, 'browser_only',
     '2025-01-29T03:45:00.000Z', '2025-01-14T01:20:00.000Z', 0);

-- Sync-centre fixture queue rows ------------------------------------------
INSERT OR IGNORE INTO sync_queue
    (id, record_type, record_id, operation, status, version, user_id, payload, error,
     attempts, created_at, updated_at, synced_at)
VALUES
    ('sq-001', 'project', 'prj-kestrel-st-townhouses', 'UPDATE', 'PENDING', 11, 'usr-marco-feeney',
     '{"id":"prj-kestrel-st-townhouses","changes":{"budgetCents":248500000},"note":"Budget revised after variation V-014 approval"}',
     NULL, 0, '2025-02-03T07:12:00.000Z', '2025-02-03T07:12:00.000Z', NULL),
    ('sq-002', 'diary', 'dia-20250203-lot214', 'CREATE', 'FAILED', 1, 'usr-marco-feeney',
     '{"projectId":"prj-saltbush-214","date":"2025-02-03","weather":"Fine, 29 C","summary":"Handover defects walk-through with client","photoCount":4}',
     'Upload of 4 site photos timed out (offline)', 2,
     '2025-02-03T05:30:00.000Z', '2025-02-03T05:48:00.000Z', NULL),
    ('sq-003', 'project', 'prj-carina-renovation', 'UPDATE', 'COMPLETE', 5, 'usr-dana-whitlock',
     '{"id":"prj-carina-renovation","changes":{"endDate":"2025-06-20"},"note":"Completion moved after kitchen joinery delay"}',
     NULL, 1, '2025-02-01T06:20:00.000Z', '2025-02-01T06:25:00.000Z', '2025-02-01T06:25:00.000Z'),
    ('sq-004', 'project', 'prj-newstead-office', 'UPDATE', 'CONFLICT', 3, 'usr-marco-feeney',
     '{"id":"prj-newstead-office","changes":{"status":"active"},"note":"Resume fitout works"}',
     'Remote version 4 — office suspended fitout pending engineer cert', 1,
     '2025-02-02T01:40:00.000Z', '2025-02-02T01:55:00.000Z', NULL),
    ('sq-005', 'timesheet', 'ts-20250203-mfeeney', 'CREATE', 'PENDING', 1, 'usr-marco-feeney',
     '{"projectId":"prj-kestrel-st-townhouses","workerId":"usr-marco-feeney","date":"2025-02-03","hours":8.5,"costCode":"02-100"}',
     NULL, 0, '2025-02-03T08:05:00.000Z', '2025-02-03T08:05:00.000Z', NULL);

-- Sync-centre fixture history ---------------------------------------------
INSERT OR IGNORE INTO sync_events
    (id, queue_id, direction, status, message, record_type, record_id, created_at)
VALUES
    ('se-001', 'sq-003', 'push', 'COMPLETE', NULL,
     'project', 'prj-carina-renovation', '2025-02-01T06:25:00.000Z'),
    ('se-002', 'sq-002', 'push', 'FAILED', 'Push failed: connection timeout after 30s',
     'diary', 'dia-20250203-lot214', '2025-02-03T05:48:00.000Z'),
    ('se-003', 'sq-004', 'push', 'CONFLICT', 'Version conflict — remote v4 vs local v3',
     'project', 'prj-newstead-office', '2025-02-02T01:55:00.000Z'),
    ('se-004', NULL, 'pull', 'COMPLETE', 'Pulled 12 changed records from platform',
     NULL, NULL, '2025-02-03T08:12:00.000Z');

-- Settings (value is JSON text) -------------------------------------------
INSERT OR IGNORE INTO settings (key, value, updated_at) VALUES
    ('app.firstRunComplete', 'false', '2025-02-03T08:30:00.000Z');

-- Audit --------------------------------------------------------------------
INSERT OR IGNORE INTO audit_log (id, actor, action, entity_type, entity_id, metadata, created_at) VALUES
    ('audit-seed-1', 'system', 'db.migrated', 'database', 'halvern.db', '{"to_version":2}',
     '2025-02-03T08:30:00.000Z');
