/**
 * Conversions between what a person types into a settings field and what is
 * sent to the core. The core owns every rule about the values (minimums,
 * fallbacks, trimming); these helpers only decide the shape of the entry, so
 * that the core sees exactly what was typed.
 */

// Plain decimal notation only: hexadecimal, exponents or "Infinity" are not
// what anyone means in a seconds or megabytes field, so they go to the core
// as text and get its fallback for a non-number.
const DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)$/;

/** A typed number as a number; anything else, empty text included, as the text itself. */
export function parseNumberEntry(text: string): number | string {
  const trimmed = text.trim();
  return DECIMAL.test(trimmed) ? Number(trimmed) : text;
}

/** The project types as the text area shows them: one per line. */
export function typesToText(types: readonly string[]): string {
  return types.join('\n');
}

/** The lines of the project types text area, trimmed, without empty lines. */
export function textToTypes(text: string): string[] {
  return text
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

export function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((item, index) => item === b[index]);
}

/** How a typed entry is compared with what the core stored. */
export type EntryKind = 'text' | 'number' | 'lines';

/**
 * The note a field shows after a save when the core stored something other
 * than what was typed (a number raised to its minimum, a fallback for a
 * non-number), or null when it stored the entry as typed. Surrounding spaces
 * and blank lines are tidying, not a change worth a note.
 */
export function storedNote(typed: string, stored: string, kind: EntryKind): string | null {
  let same: boolean;
  switch (kind) {
    case 'number': {
      const entry = parseNumberEntry(typed);
      same = typeof entry === 'number' && entry === Number(stored);
      break;
    }
    case 'lines':
      same = sameList(textToTypes(typed), textToTypes(stored));
      break;
    case 'text':
      same = typed.trim() === stored.trim();
      break;
  }
  return same ? null : `Stored as ${stored}`;
}
