/** The five tones every status in the product is drawn in; theme.css holds their colours for both themes. */
export type Tone = 'info' | 'ok' | 'warning' | 'danger' | 'neutral';
