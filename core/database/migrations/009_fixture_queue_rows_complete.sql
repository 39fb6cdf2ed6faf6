-- Version 9 (fixture_queue_rows_complete): the seeded sync-queue rows (ids
-- starting with "sq-") are display fixtures only and must never be pushed, so
-- any of them still PENDING, FAILED or CONFLICT is closed as COMPLETE.

UPDATE sync_queue
   SET status    = 'COMPLETE',
       error     = NULL,
       synced_at = COALESCE(synced_at, updated_at)
 WHERE substr(id, 1, 3) = 'sq-'
   AND status IN ('PENDING', 'FAILED', 'CONFLICT');
