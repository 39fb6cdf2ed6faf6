import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

/**
 * The colour roles of both themes, read from theme.css: the light block
 * (`:root`) and the dark block, which inherits what it does not override.
 */
const css = readFileSync(new URL('./theme.css', import.meta.url), 'utf8');

function declarations(selector: string): Record<string, string> {
  const start = css.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`theme.css has no ${selector} block`);
  const body = css.slice(start, css.indexOf('}', start));
  return Object.fromEntries([...body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((match) => [match[1]!, match[2]!.trim()]));
}

const light = declarations(':root');
const THEMES = {
  light,
  dark: { ...light, ...declarations(":root[data-theme='dark']") },
};

/** The colour a role ends up as, following var() references. */
function colour(tokens: Record<string, string>, role: string): string {
  let value = tokens[role];
  for (let depth = 0; value?.startsWith('var(') && depth < 10; depth++) {
    value = tokens[value.slice(4, -1).trim()];
  }
  if (!value || !/^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i.test(value)) {
    throw new Error(`${role} is not a plain colour (${value ?? 'undefined'})`);
  }
  return value;
}

/** WCAG 2 relative luminance of a #rgb or #rrggbb colour. */
function luminance(hex: string): number {
  const digits = hex.length === 4 ? [...hex.slice(1)].map((digit) => digit + digit).join('') : hex.slice(1);
  const [r, g, b] = [0, 2, 4].map((at) => {
    const channel = parseInt(digits.slice(at, at + 2), 16) / 255;
    return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}

function contrast(a: string, b: string): number {
  const [lighter, darker] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (lighter! + 0.05) / (darker! + 0.05);
}

const TEXT = 4.5;
const NON_TEXT = 3;

/** Every pair of roles the screens draw on each other: foreground, background, the least ratio, where. */
const PAIRS: ReadonlyArray<[string, string, number, string]> = [
  ['--text', '--page', TEXT, 'body text'],
  ['--text', '--surface', TEXT, 'text in panels and controls'],
  ['--text', '--surface-hover', TEXT, 'hovered buttons and links'],
  ['--text-muted', '--page', TEXT, 'lead lines and hints'],
  ['--text-muted', '--surface', TEXT, 'hints, field labels, placeholders'],
  ['--text-muted', '--surface-hover', TEXT, 'permission key chip'],
  ['--on-accent', '--accent', TEXT, 'primary button, chosen option'],
  ['--on-accent', '--accent-hover', TEXT, 'primary button under the pointer'],
  ['--accent-strong', '--accent-soft', TEXT, 'current navigation entry, demo badge'],
  ['--accent-strong', '--surface', TEXT, 'links and the unreachable pill'],
  ['--accent-strong', '--page', TEXT, 'links on the page'],
  ['--danger', '--danger-soft', TEXT, 'error banner, offline pill'],
  ['--danger', '--surface', TEXT, 'field errors'],
  ['--danger', '--page', TEXT, 'start-up failure title'],
  ['--info', '--info-soft', TEXT, 'information banner'],
  // The five tones: badge and banner text on its soft background, and tone text on panels (counts, age badges).
  ...(['info', 'ok', 'warning', 'danger', 'neutral'] as const).flatMap((tone): Array<[string, string, number, string]> => [
    [`--tone-${tone}`, `--tone-${tone}-soft`, TEXT, `${tone} badge and banner`],
    [`--tone-${tone}`, '--surface', TEXT, `${tone} text in panels`],
  ]),
  ['--sidebar-text', '--sidebar', TEXT, 'sidebar entries'],
  ['--sidebar-text', '--sidebar-hover', TEXT, 'sidebar entry under the pointer'],
  ['--sidebar-muted', '--sidebar', TEXT, 'sidebar group headings and footer'],
  ['--sidebar-current-text', '--sidebar-current', TEXT, 'current sidebar entry'],
  ['--sidebar-current-text', '--sidebar', NON_TEXT, 'current entry marker'],
  ['--sidebar-focus', '--sidebar-hover', NON_TEXT, 'focus ring on an entry under the pointer'],
  ['--sidebar-focus', '--sidebar', NON_TEXT, 'focus ring in the sidebar'],
  ['--control-border', '--surface', NON_TEXT, 'input, button and check box edges'],
  ['--control-border', '--page', NON_TEXT, 'borders of buttons on the page'],
  ['--switch-off', '--surface', NON_TEXT, 'switch turned off'],
  ['--on-accent', '--switch-off', NON_TEXT, 'switch knob, off'],
  ['--accent', '--surface', NON_TEXT, 'switch turned on, ticked check box'],
  ['--accent', '--page', NON_TEXT, 'product mark on the page'],
  ['--on-accent', '--accent', NON_TEXT, 'switch knob, on; check mark; product mark lines'],
  ['--focus', '--surface', NON_TEXT, 'focus ring in panels'],
  ['--focus', '--page', NON_TEXT, 'focus ring on the page'],
];

describe('contrast of the theme colours', () => {
  it.each([
    ['#ffffff', '#000000', 21],
    ['#777777', '#ffffff', 4.48],
    ['#fff', '#fff', 1],
  ])('%s on %s is %s:1', (a, b, expected) => {
    expect(contrast(a, b)).toBeCloseTo(expected, 2);
  });

  for (const [theme, tokens] of Object.entries(THEMES)) {
    it.each(PAIRS)(`${theme}: %s on %s reaches %s:1 (%s)`, (foreground, background, least) => {
      const ratio = contrast(colour(tokens, foreground), colour(tokens, background));
      expect(ratio, `${foreground} on ${background} in the ${theme} theme`).toBeGreaterThanOrEqual(least);
    });
  }
});
