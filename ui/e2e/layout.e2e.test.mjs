// The top bar at the smallest window (1100 × 700) and at 200 % zoom there,
// which lays the page out in 550 × 350 CSS pixels: every control stays inside
// the window, can be clicked, and nothing scrolls sideways.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { useServedApp } from './fixture.mjs';
import { signInDemo } from './serve.mjs';

const TIMEOUT_MS = 20_000;
const VIEWPORTS = [
  { width: 1100, height: 700 },
  { width: 550, height: 350 },
];

/**
 * Every link and button of the top bar that lies outside the viewport, or
 * that another element covers at its centre, and whether the page is wider
 * than the viewport. Empty lists and false mean the bar is usable.
 */
function topBarProblems() {
  const width = document.documentElement.clientWidth;
  const height = document.documentElement.clientHeight;
  const problems = [];
  for (const control of document.querySelectorAll('header a, header button')) {
    const box = control.getBoundingClientRect();
    const name = control.textContent.trim() || control.getAttribute('aria-label') || control.tagName;
    if (box.left < 0 || box.top < 0 || box.right > width || box.bottom > height) {
      problems.push(`${name} lies outside the window at ${Math.round(box.left)},${Math.round(box.top)}–${Math.round(box.right)},${Math.round(box.bottom)}`);
      continue;
    }
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    if (!hit || !control.contains(hit)) problems.push(`${name} is covered by ${hit?.outerHTML.slice(0, 80)}`);
  }
  return { problems, scrollsSideways: document.documentElement.scrollWidth > width };
}

describe('the top bar at the smallest window and at 200 % zoom', () => {
  const app = useServedApp();

  test('keeps every control in view and clickable, signed out and signed in, on every screen', async () => {
    const { page, problems } = await openPage(app.browser.context);
    const base = app.server.url.split('?')[0];
    await page.goto(app.server.url);
    await page.getByTestId('auth-indicator').waitFor({ timeout: TIMEOUT_MS });

    for (const signedIn of [false, true]) {
      // The longest name of the demo users, so the account corner is as wide as it gets.
      if (signedIn) await signInDemo(app.server, 'priya.nandakumar@example.net');
      for (const viewport of VIEWPORTS) {
        await page.setViewportSize(viewport);
        for (const route of ['', 'settings', 'diagnostics', 'sign-in']) {
          await page.goto(`${base}#/${route}`);
          await page.getByRole('heading', { level: 1 }).first().waitFor({ timeout: TIMEOUT_MS });
          await page.getByTestId('auth-indicator').waitFor({ timeout: TIMEOUT_MS });
          const where = `${viewport.width} × ${viewport.height} at #/${route}, signed ${signedIn ? 'in' : 'out'}`;
          assert.deepEqual(await page.evaluate(topBarProblems), { problems: [], scrollsSideways: false }, where);
        }
      }
    }

    // At 200 % the account corner's menu still works.
    await page.getByTestId('auth-indicator').getByRole('button').click();
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    await page.getByTestId('auth-indicator').getByRole('link', { name: 'Sign in' }).waitFor({ timeout: TIMEOUT_MS });

    assert.deepEqual(problems, []);
    await page.close();
  });
});
