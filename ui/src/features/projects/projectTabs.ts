import { lazy } from 'react';
import { defineProjectTabs } from '../../shared/projectTabs';

const ActivityTab = lazy(() => import('./ActivityTab'));

/**
 * The project workspace's own tabs and the record kinds the entity screen
 * shows limited to the project. Commercial (job costing) comes from its own
 * area once that exists.
 */
export const projectTabs = defineProjectTabs([
  { key: 'overview', label: 'Overview', screen: lazy(() => import('./OverviewTab')) },
  { key: 'documents', label: 'Documents', entityType: 'DOCUMENT' },
  { key: 'photos', label: 'Photos', entityType: 'PHOTO' },
  { key: 'diary', label: 'Site Diary', entityType: 'DIARY_ENTRY' },
  { key: 'rfis', label: 'RFIs', entityType: 'RFI' },
  { key: 'notes', label: 'Notes', entityType: 'NOTE' },
  { key: 'timesheets', label: 'Timesheets', entityType: 'TIMESHEET' },
  { key: 'tasks', label: 'Tasks', entityType: 'TASK' },
  { key: 'defects', label: 'Defects', entityType: 'DEFECT' },
  { key: 'plant', label: 'Plant', entityType: 'PLANT_ASSET' },
  { key: 'workforce', label: 'Workforce', entityType: 'WORKFORCE_ENTRY' },
  { key: 'swms', label: 'SWMS', entityType: 'SWMS' },
  { key: 'inductions', label: 'Inductions', entityType: 'INDUCTION' },
  { key: 'toolbox', label: 'Toolbox', entityType: 'TOOLBOX_MEETING' },
  { key: 'incidents', label: 'Incidents', entityType: 'INCIDENT' },
  { key: 'observations', label: 'Observations', entityType: 'SAFETY_OBSERVATION' },
  { key: 'inspections', label: 'Inspections', entityType: 'INSPECTION' },
  { key: 'ncrs', label: 'NCRs', entityType: 'NCR' },
  { key: 'itps', label: 'ITPs', entityType: 'ITP' },
  { key: 'programme', label: 'Programme', entityType: 'SCHEDULE_ACTIVITY' },
  // Audit and Activity are the same feed, read only while one of them is open.
  { key: 'audit', label: 'Audit', screen: ActivityTab },
  { key: 'project-safe', label: 'Project Safe', screen: lazy(() => import('./ProjectSafeTab')) },
  { key: 'activity', label: 'Activity', screen: ActivityTab },
]);
