/** The wizard's steps, in order; the last one has no save of its own. */
export const STEP_NAMES = [
  'Business type',
  'Business identity',
  'Directory listing',
  'Industry pack',
  'Numbering',
  'First project',
  'Cost codes',
  'Team',
  'Invite user',
  'Done',
] as const;

export const LAST_STEP = STEP_NAMES.length - 1;

/** "3 · Directory listing": the step's number, a middle dot and its name. */
export function stepLabel(index: number): string {
  return `${index + 1} · ${STEP_NAMES[index]}`;
}

/** What the wizard made, as the steps answered (a skipped step leaves its entry empty). */
export interface WizardSummary {
  company?: string;
  industry?: string;
  project?: string;
  costCodes?: number;
  workers?: number;
  invited?: string;
  /** The label of the role the invitation carries. */
  invitedAs?: string;
}

/** The summary's lines on the last step: only what was made, with a line saying so when nothing was. */
export function summaryLines(summary: WizardSummary): string[] {
  const lines: string[] = [];
  if (summary.company) lines.push(`Company: ${summary.company}`);
  if (summary.industry) lines.push(`Industry pack: ${summary.industry}`);
  if (summary.project) lines.push(`First project: ${summary.project}`);
  if (summary.costCodes) lines.push(`${summary.costCodes} cost ${summary.costCodes === 1 ? 'code' : 'codes'} ready`);
  if (summary.workers) lines.push(`${summary.workers} ${summary.workers === 1 ? 'worker' : 'workers'} added to the team`);
  if (summary.invited) lines.push(`Invitation sent to ${summary.invited}${summary.invitedAs ? ` as ${summary.invitedAs}` : ''}`);
  if (lines.length === 0) lines.push('Nothing was set up in these steps — everything can be added later.');
  return lines;
}

/**
 * The role the invite step starts on: the narrowest one the person may give
 * (read-only), so that more access is always a deliberate choice.
 */
export function defaultInviteRole(roles: readonly { value: string }[]): string {
  const narrowest = ['viewer', 'client', 'tradie'].find((key) => roles.some((role) => role.value === key));
  return narrowest ?? roles[roles.length - 1]?.value ?? 'viewer';
}

/** A directory service key as shown: underscores read as blanks, first letter capitalised. */
export function serviceLabel(key: string): string {
  const text = key.replace(/_/g, ' ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** The failure's own text, or a sentence when it has none. */
export function failureText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.trim() === '' ? 'That did not work. Try again.' : text;
}
