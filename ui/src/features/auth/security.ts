import type { SecurityPrefs } from '../../bridge';

export const DEFAULT_SECURITY: SecurityPrefs = {
  keepSignedIn: true,
  rememberDevice: true,
  requirePin: false,
  lockAfterMinutes: 0,
  requirePasswordEveryLaunch: false,
};

/** The choices the inactivity selector offers, in minutes. */
export const LOCK_MINUTES = [5, 15, 30, 60] as const;
/** Ticking "Lock after inactivity" starts here. */
export const DEFAULT_LOCK_MINUTES = 15;

/** The stored `security` section as complete preferences; anything missing or mistyped takes its default. */
export function storedSecurity(section: unknown): SecurityPrefs {
  const stored = (typeof section === 'object' && section !== null ? section : {}) as Record<string, unknown>;
  const flag = (key: keyof SecurityPrefs) =>
    typeof stored[key] === 'boolean' ? (stored[key] as boolean) : (DEFAULT_SECURITY[key] as boolean);
  const minutes = stored.lockAfterMinutes;
  return {
    keepSignedIn: flag('keepSignedIn'),
    rememberDevice: flag('rememberDevice'),
    requirePin: flag('requirePin'),
    lockAfterMinutes: typeof minutes === 'number' && Number.isInteger(minutes) && minutes >= 0 ? minutes : 0,
    requirePasswordEveryLaunch: flag('requirePasswordEveryLaunch'),
  };
}

/** Whether a sign-in with these choices is kept for the next launch (the core decides the same way). */
export function keepsSession(prefs: SecurityPrefs): boolean {
  return prefs.keepSignedIn && !prefs.requirePasswordEveryLaunch;
}

/** The footer's sentence about where the session's tokens are kept; true for the session at hand. */
export function credentialStoreClaim(keptInStore: boolean): string {
  return keptInStore
    ? 'Tokens are stored in the OS credential manager — never on disk.'
    : 'Tokens are kept in memory for this session only — never on disk. You sign in again at the next launch.';
}

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export interface SignUpForm {
  name: string;
  email: string;
  phone: string;
  password: string;
  confirm: string;
  consent: boolean;
  aiAcknowledged: boolean;
}

export type FieldErrors = Partial<Record<'name' | 'email' | 'password' | 'confirm' | 'consent' | 'aiAcknowledged', string>>;

/** The sign-in form's checks; the core makes the same ones. */
export function signInErrors(email: string, password: string): FieldErrors {
  const errors: FieldErrors = {};
  if (!EMAIL_PATTERN.test(email.trim())) errors.email = 'Enter a valid work email';
  if (password === '') errors.password = 'Password is required';
  return errors;
}

/** The create-account form's checks; the core makes the same ones but the password confirmation. */
export function signUpErrors(form: SignUpForm): FieldErrors {
  const errors: FieldErrors = {};
  if ([...form.name.trim()].length < 2) errors.name = 'Enter your name';
  if (!EMAIL_PATTERN.test(form.email.trim())) errors.email = 'Enter a valid work email';
  if ([...form.password].length < 8) errors.password = 'At least 8 characters';
  if (form.confirm !== form.password) errors.confirm = 'Passwords do not match';
  if (!form.consent) errors.consent = 'You must accept the terms to create an account';
  if (!form.aiAcknowledged) errors.aiAcknowledged = 'Please acknowledge the AI accuracy responsibility notice to continue';
  return errors;
}

/** Digits only, at most eight: what the PIN fields keep of what is typed. */
export function pinInput(value: string): string {
  return value.replace(/\D/g, '').slice(0, 8);
}
