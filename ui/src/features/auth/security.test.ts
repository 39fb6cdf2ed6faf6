import { describe, expect, it } from 'vitest';
import { keepsSession, pinInput, signUpErrors, storedSecurity, type SignUpForm } from './security';

const FORM: SignUpForm = {
  name: 'Mira Kovac',
  email: 'mira@kovac-build.com.au',
  phone: '',
  password: 'solid-footings',
  confirm: 'solid-footings',
  consent: true,
  aiAcknowledged: true,
};

describe('the sign-in screen’s own checks', () => {
  it.each<[string, Partial<SignUpForm>, Record<string, string>]>([
    ['a complete form', {}, {}],
    ['a one-letter name', { name: ' M ' }, { name: 'Enter your name' }],
    ['a seven-character password', { password: 'abcdefg', confirm: 'abcdefg' }, { password: 'At least 8 characters' }],
    ['a confirmation that differs', { confirm: 'solid-footing' }, { confirm: 'Passwords do not match' }],
    [
      'both boxes unticked',
      { consent: false, aiAcknowledged: false },
      {
        consent: 'You must accept the terms to create an account',
        aiAcknowledged: 'Please acknowledge the AI accuracy responsibility notice to continue',
      },
    ],
  ])('%s', (_, change, errors) => {
    expect(signUpErrors({ ...FORM, ...change })).toEqual(errors);
  });

  it.each([
    ['12a4', '124'],
    ['１２３４', ''],
    ['123456789', '12345678'],
    [' 0 0 0 0 ', '0000'],
  ])('a PIN field typed %j keeps %j', (typed, kept) => {
    expect(pinInput(typed)).toBe(kept);
  });

  it('reads the stored preferences with defaults and keeps a session only when asked and not overridden', () => {
    expect(storedSecurity(undefined)).toEqual({
      keepSignedIn: true,
      rememberDevice: true,
      requirePin: false,
      lockAfterMinutes: 0,
      requirePasswordEveryLaunch: false,
    });
    const stored = storedSecurity({ keepSignedIn: true, requirePasswordEveryLaunch: true, lockAfterMinutes: -3, requirePin: 'yes' });
    expect(stored.lockAfterMinutes).toBe(0);
    expect(stored.requirePin).toBe(false);
    expect(keepsSession(stored)).toBe(false);
  });
});
