// The design system: every screen builds from these parts and the tokens in theme.css.
import './ui.css';

export { Badge } from './Badge';
export { Banner } from './Banner';
export { Button, type ButtonVariant } from './Button';
export { EmptyState } from './EmptyState';
export { Skeleton, Spinner } from './Loading';
export type { Tone } from './tone';
export { ConfirmDeleteDialog } from './ConfirmDeleteDialog';
export { Dialog } from './Dialog';
export { PageHeader } from './PageHeader';
export { StatCards } from './StatCards';
export { StatusBadge } from './StatusBadge';
