-- Version 8 (example_company_names): gives both demo organisations their final
-- generic names and rewrites every reference. Works on either upgrade path: the
-- building company may still be org-corbelstone (seeded) or already
-- org-marrowgate (renamed by version 7).
--   building company -> org-example, "Example Company", slug example
--   subcontractor    -> org-example-supplier, "Example Supplier Co", slug example-supplier
-- Project codes move to EXC-, the Saltbush Estate display home becomes
-- "Example Estate" and is re-keyed prj-saltbush-214 -> prj-example-214, and
-- module entity data gets a fixed, ordered list of text replacements.

-- 1. Organisations ---------------------------------------------------------
UPDATE organizations
   SET id = 'org-example', name = 'Example Company', slug = 'example'
 WHERE id IN ('org-corbelstone', 'org-marrowgate');

UPDATE organizations
   SET id = 'org-example-supplier', name = 'Example Supplier Co', slug = 'example-supplier'
 WHERE id = 'org-gullwater';

-- 2. References to the organisations, and the demo users' e-mail addresses --
UPDATE users
   SET org_id = CASE org_id WHEN 'org-gullwater' THEN 'org-example-supplier' ELSE 'org-example' END
 WHERE org_id IN ('org-corbelstone', 'org-marrowgate', 'org-gullwater');

UPDATE projects
   SET org_id = CASE org_id WHEN 'org-gullwater' THEN 'org-example-supplier' ELSE 'org-example' END
 WHERE org_id IN ('org-corbelstone', 'org-marrowgate', 'org-gullwater');

UPDATE module_entities
   SET organization_id = CASE organization_id WHEN 'org-gullwater' THEN 'org-example-supplier' ELSE 'org-example' END
 WHERE organization_id IN ('org-corbelstone', 'org-marrowgate', 'org-gullwater');

UPDATE assets
   SET organization_id = CASE organization_id WHEN 'org-gullwater' THEN 'org-example-supplier' ELSE 'org-example' END
 WHERE organization_id IN ('org-corbelstone', 'org-marrowgate', 'org-gullwater');

UPDATE users SET email = 'dana.whitlock@example.com'    WHERE id = 'usr-dana-whitlock';
UPDATE users SET email = 'marco.feeney@example.com'     WHERE id = 'usr-marco-feeney';
UPDATE users SET email = 'priya.nandakumar@example.net' WHERE id = 'usr-priya-nandakumar';

-- 3. Project codes, the estate project and its id --------------------------
UPDATE projects
   SET code = 'EXC-' || substr(code, 5)
 WHERE substr(code, 1, 4) IN ('CBS-', 'MRG-');

UPDATE projects
   SET name = REPLACE(name, 'Saltbush Estate', 'Example Estate')
 WHERE instr(name, 'Saltbush Estate') > 0;

UPDATE projects
   SET address = REPLACE(address, 'Saltbush Estate', 'Example Estate')
 WHERE instr(address, 'Saltbush Estate') > 0;

UPDATE projects SET id = 'prj-example-214' WHERE id = 'prj-saltbush-214';

UPDATE module_entities SET project_id = 'prj-example-214' WHERE project_id = 'prj-saltbush-214';

UPDATE sync_queue
   SET payload = REPLACE(payload, 'prj-saltbush-214', 'prj-example-214')
 WHERE instr(payload, 'prj-saltbush-214') > 0;

-- 4. Text inside module entity data: most specific first, bare words last ---
--  1-2  storefront titles
UPDATE module_entities SET data = REPLACE(data, 'Corbelstone Homes Showcase', 'Example Company — Demo Storefront')
 WHERE instr(data, 'Corbelstone Homes Showcase') > 0;
UPDATE module_entities SET data = REPLACE(data, 'Marrowgate Homes Showcase', 'Example Company — Demo Storefront')
 WHERE instr(data, 'Marrowgate Homes Showcase') > 0;
--  3-4  full organisation names
UPDATE module_entities SET data = REPLACE(data, 'Corbelstone Constructions', 'Example Company')
 WHERE instr(data, 'Corbelstone Constructions') > 0;
UPDATE module_entities SET data = REPLACE(data, 'Marrowgate Constructions', 'Example Company')
 WHERE instr(data, 'Marrowgate Constructions') > 0;
--  5    land company
UPDATE module_entities SET data = REPLACE(data, 'Brindlewood Land Co', 'Example Land Co')
 WHERE instr(data, 'Brindlewood Land Co') > 0;
--  6-10 e-mail and web domains
UPDATE module_entities SET data = REPLACE(data, 'corbelstone.com.au', 'example.com')
 WHERE instr(data, 'corbelstone.com.au') > 0;
UPDATE module_entities SET data = REPLACE(data, 'marrowgate.com.au', 'example.com')
 WHERE instr(data, 'marrowgate.com.au') > 0;
UPDATE module_entities SET data = REPLACE(data, 'corbelstone.example', 'example.com')
 WHERE instr(data, 'corbelstone.example') > 0;
UPDATE module_entities SET data = REPLACE(data, 'marrowgate.example', 'example.com')
 WHERE instr(data, 'marrowgate.example') > 0;
UPDATE module_entities SET data = REPLACE(data, 'gullwater.com.au', 'example.net')
 WHERE instr(data, 'gullwater.com.au') > 0;
-- 11-12 old ids
UPDATE module_entities SET data = REPLACE(data, 'prj-saltbush-214', 'prj-example-214')
 WHERE instr(data, 'prj-saltbush-214') > 0;
UPDATE module_entities SET data = REPLACE(data, 'org-gullwater', 'org-example-supplier')
 WHERE instr(data, 'org-gullwater') > 0;
-- 13-18 remaining bare words
UPDATE module_entities SET data = REPLACE(data, 'Corbelstone', 'Example')
 WHERE instr(data, 'Corbelstone') > 0;
UPDATE module_entities SET data = REPLACE(data, 'corbelstone', 'example')
 WHERE instr(data, 'corbelstone') > 0;
UPDATE module_entities SET data = REPLACE(data, 'Marrowgate', 'Example')
 WHERE instr(data, 'Marrowgate') > 0;
UPDATE module_entities SET data = REPLACE(data, 'marrowgate', 'example')
 WHERE instr(data, 'marrowgate') > 0;
UPDATE module_entities SET data = REPLACE(data, 'Saltbush', 'Example')
 WHERE instr(data, 'Saltbush') > 0;
UPDATE module_entities SET data = REPLACE(data, 'Gullwater', 'Example Bay')
 WHERE instr(data, 'Gullwater') > 0;
-- 19-20 project code prefixes
UPDATE module_entities SET data = REPLACE(data, 'CBS-', 'EXC-')
 WHERE instr(data, 'CBS-') > 0;
UPDATE module_entities SET data = REPLACE(data, 'MRG-', 'EXC-')
 WHERE instr(data, 'MRG-') > 0;
