import { ChevronDown, LogOut, UserRound } from 'lucide-react';
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { useAuth, useSignOut } from '../../shared/auth';

/**
 * The account corner: who is signed in, opening a menu with the
 * organisation, the roles and "Sign out". Operated by keyboard as a menu
 * button: Enter, Space or an arrow opens it on its first item, arrows move,
 * Escape closes it and gives the focus back to the button.
 */
export function UserMenu() {
  const { status, session } = useAuth();
  const { signOut, busy } = useSignOut();
  const [open, setOpen] = useState(false);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const menuId = useId();

  const items = () => [...(menuRef.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];

  useEffect(() => {
    if (!open) return;
    items()[0]?.focus();
    // A press anywhere else closes the menu, as in any desktop application.
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!menuRef.current?.contains(target) && !buttonRef.current?.contains(target)) setOpen(false);
    };
    document.addEventListener('pointerdown', onPointerDown);
    return () => document.removeEventListener('pointerdown', onPointerDown);
  }, [open]);

  if (status === 'unknown') return null;

  if (status !== 'signed_in' || !session) {
    return (
      <div className="user-menu" data-testid="auth-indicator" data-status={status}>
        <span className="user-menu__signed-out">Signed out</span>
        <a className="button button--quiet" href="#/sign-in">
          Sign in
        </a>
      </div>
    );
  }

  const close = () => {
    setOpen(false);
    buttonRef.current?.focus();
  };

  const onButtonKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      setOpen(true);
    }
  };

  const onMenuKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const list = items();
    const at = list.indexOf(document.activeElement as HTMLElement);
    const move = (index: number) => list[(index + list.length) % list.length]?.focus();
    switch (event.key) {
      case 'Escape':
        event.preventDefault();
        close();
        break;
      case 'ArrowDown':
        event.preventDefault();
        move(at + 1);
        break;
      case 'ArrowUp':
        event.preventDefault();
        move(at - 1);
        break;
      case 'Home':
        event.preventDefault();
        move(0);
        break;
      case 'End':
        event.preventDefault();
        move(list.length - 1);
        break;
      case 'Tab':
        setOpen(false);
        break;
    }
  };

  const { user } = session;
  return (
    <div className="user-menu" data-testid="auth-indicator" data-status={status}>
      <button
        ref={buttonRef}
        type="button"
        className="user-menu__button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onClick={() => setOpen(!open)}
        onKeyDown={onButtonKey}
      >
        <span className="user-menu__avatar" aria-hidden="true">
          <UserRound size={16} />
        </span>
        <span className="user-menu__who">
          <span className="user-menu__name" data-testid="auth-user">
            {user.name || user.email}
          </span>
          <span className="user-menu__email">{user.email}</span>
        </span>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {open ? (
        <div ref={menuRef} id={menuId} className="user-menu__popup" role="menu" aria-label="Account" onKeyDown={onMenuKey}>
          <div className="user-menu__facts" role="presentation">
            <p className="user-menu__organisation" data-testid="user-menu-organisation">
              {session.organization?.name || session.tenantId}
            </p>
            <p className="user-menu__roles" data-testid="user-menu-roles">
              {user.roles.join(' · ')}
            </p>
          </div>
          <button
            type="button"
            role="menuitem"
            className="user-menu__item"
            disabled={busy}
            onClick={() => {
              setOpen(false);
              void signOut();
            }}
          >
            <LogOut size={16} aria-hidden="true" />
            Sign out
          </button>
        </div>
      ) : null}
    </div>
  );
}
