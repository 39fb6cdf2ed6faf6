-- Version 7 (rename_demo_org): renames the demo building company
-- org-corbelstone / "Corbelstone Constructions" to org-marrowgate /
-- "Marrowgate Constructions" and rewrites every reference to it: organisation
-- ids on users, projects, module entities and assets, the builder users'
-- e-mail domains, the project code prefix (CBS- -> MRG-) and the brand word and
-- code prefix inside module entity data.

UPDATE organizations
   SET id = 'org-marrowgate', name = 'Marrowgate Constructions', slug = 'marrowgate'
 WHERE id = 'org-corbelstone';

UPDATE users           SET org_id = 'org-marrowgate'          WHERE org_id = 'org-corbelstone';
UPDATE projects        SET org_id = 'org-marrowgate'          WHERE org_id = 'org-corbelstone';
UPDATE module_entities SET organization_id = 'org-marrowgate' WHERE organization_id = 'org-corbelstone';
UPDATE assets          SET organization_id = 'org-marrowgate' WHERE organization_id = 'org-corbelstone';

UPDATE users
   SET email = REPLACE(email, '@corbelstone.', '@marrowgate.')
 WHERE id IN ('usr-dana-whitlock', 'usr-marco-feeney')
   AND instr(email, '@corbelstone.') > 0;

UPDATE projects
   SET code = REPLACE(code, 'CBS-', 'MRG-')
 WHERE instr(code, 'CBS-') > 0;

UPDATE module_entities
   SET data = REPLACE(REPLACE(REPLACE(data,
                  'Corbelstone', 'Marrowgate'),
                  'corbelstone', 'marrowgate'),
                  'CBS-', 'MRG-')
 WHERE instr(data, 'Corbelstone') > 0
    OR instr(data, 'corbelstone') > 0
    OR instr(data, 'CBS-') > 0;
