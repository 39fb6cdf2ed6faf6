// Display formats shared by every screen that lists records.

const EMPTY = '—';
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

/**
 * An ISO date or timestamp as "dd MMM yyyy". A plain date is shown as
 * written (turning it into a time first would move it a day west of
 * Greenwich); a timestamp is shown on the local calendar. Text that is not a
 * date is shown unchanged, so nothing typed by a person ever disappears.
 */
export function shortDate(value: unknown): string {
  if (value === null || value === undefined || value === '') return EMPTY;
  const text = String(value);
  const plain = DATE_ONLY.exec(text);
  if (plain) {
    const month = Number(plain[2]);
    const day = Number(plain[3]);
    if (month < 1 || month > 12 || day < 1 || day > 31) return text;
    return `${plain[3] ?? ''} ${MONTHS[month - 1] ?? ''} ${plain[1] ?? ''}`;
  }
  if (!/^\d{4}-\d{2}-\d{2}T/.test(text)) return text;
  const time = new Date(text);
  if (Number.isNaN(time.getTime())) return text;
  return `${String(time.getDate()).padStart(2, '0')} ${MONTHS[time.getMonth()] ?? ''} ${time.getFullYear()}`;
}

const RELATIVE_STEPS: Array<[Intl.RelativeTimeFormatUnit, number]> = [
  ['second', 60],
  ['minute', 60],
  ['hour', 24],
  ['day', 7],
  ['week', 4.34524],
  ['month', 12],
  ['year', Number.POSITIVE_INFINITY],
];
const relativeFormat = new Intl.RelativeTimeFormat('en-AU', { numeric: 'always' });

/** A time relative to `now` in words ("5 minutes ago", "in 2 days"); "Never" when there is none. */
export function relativeTime(value: unknown, now: number = Date.now()): string {
  if (value === null || value === undefined || value === '') return 'Never';
  const time = new Date(String(value)).getTime();
  if (Number.isNaN(time)) return String(value);
  let amount = (time - now) / 1000;
  for (const [unit, size] of RELATIVE_STEPS) {
    if (Math.abs(amount) < size) return relativeFormat.format(Math.round(amount), unit);
    amount /= size;
  }
  return relativeFormat.format(Math.round(amount), 'year');
}

const dollars = new Intl.NumberFormat('en-AU', { style: 'currency', currency: 'AUD', maximumFractionDigits: 0, minimumFractionDigits: 0 });

/**
 * Cents as whole Australian dollars ("$1,284,000"). Amounts typed on a form
 * may be stored as text, so numeric text counts; anything else is absent.
 */
export function money(cents: unknown): string {
  if (cents === null || cents === undefined || cents === '') return EMPTY;
  const value = typeof cents === 'number' ? cents : Number(String(cents).trim());
  if (!Number.isFinite(value)) return EMPTY;
  return dollars.format(value / 100);
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** A size in B, KB, MB, GB or TB (steps of 1024) with one decimal; plain bytes without one. */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${BYTE_UNITS[unit] ?? ''}`;
}
