import { describe, expect, it } from 'vitest';
import { takeTokenFromUrl } from './token';

describe('takeTokenFromUrl', () => {
  it.each([
    ['http://127.0.0.1:4100/?token=ab12', 'ab12', '/'],
    ['http://127.0.0.1:4100/?token=ab12#/settings', 'ab12', '/#/settings'],
    ['http://127.0.0.1:4100/?lang=en&token=ab12&x=1#/', 'ab12', '/?lang=en&x=1#/'],
    ['http://127.0.0.1:4100/?token=#/', null, '/#/'],
  ])('takes the token out of %s', (href, token, cleanedUrl) => {
    expect(takeTokenFromUrl(href)).toEqual({ token, cleanedUrl });
  });

  it('leaves an address without a token alone', () => {
    expect(takeTokenFromUrl('http://127.0.0.1:4100/?lang=en#/settings')).toEqual({ token: null, cleanedUrl: null });
  });
});
