-- Version 11 (asset_storage_mode): where an asset's bytes live - 'cloud'
-- (uploaded to platform storage, the default) or 'local' (bytes stay on this
-- device, only the metadata syncs).

ALTER TABLE assets ADD COLUMN storage_mode TEXT NOT NULL DEFAULT 'cloud';
