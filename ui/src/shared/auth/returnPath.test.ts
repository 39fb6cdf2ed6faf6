import { describe, expect, it } from 'vitest';
import { returnPath, signInHref } from './returnPath';

describe('the way back after signing in', () => {
  it('round-trips a route path through the sign-in address', () => {
    expect(signInHref('/settings')).toBe('#/sign-in?next=%2Fsettings');
    expect(returnPath(signInHref('/settings'))).toBe('/settings');
    expect(returnPath(signInHref('/admin/devices'))).toBe('/admin/devices');
    expect(signInHref('/')).toBe('#/sign-in');
  });

  it.each([
    ['#/sign-in', '/'],
    ['#/sign-in?next=', '/'],
    ['#/sign-in?next=/settings', '/settings'],
    ['#/sign-in?next=settings', '/'],
    ['#/sign-in?next=%2Fsign-in', '/'],
    ['#/sign-in?next=https%3A%2F%2Fevil.example', '/'],
    ['#/sign-in?next=%2F%2Fevil.example', '/'],
    ['#/sign-in?next=%2Fsettings%3Fnext%3D%2Fsign-in', '/'],
    ['#/sign-in?next=%2Fsettings%23x', '/'],
    ['#/sign-in?next=%2F..%2Fsettings', '/'],
  ])('%s returns to %s', (hash, path) => {
    expect(returnPath(hash)).toBe(path);
  });
});
