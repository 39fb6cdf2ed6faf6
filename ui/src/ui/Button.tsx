import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';

export type ButtonVariant = 'primary' | 'secondary' | 'quiet' | 'danger';

/** The product's button: a real <button>, so Enter and Space work and the focus ring shows. */
export function Button({
  variant = 'secondary',
  icon,
  children,
  className,
  type = 'button',
  ref,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant; icon?: ReactNode; ref?: Ref<HTMLButtonElement> }) {
  const classes = ['button', variant === 'secondary' ? '' : `button--${variant}`, className ?? ''].filter(Boolean).join(' ');
  return (
    <button ref={ref} type={type} className={classes} {...rest}>
      {icon}
      {children}
    </button>
  );
}
