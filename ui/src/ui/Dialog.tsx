import { useEffect, useRef, type ReactNode, type RefObject } from 'react';

/**
 * A modal dialog on the native <dialog>: the browser keeps the focus inside
 * it and Escape closes it. A click on the backdrop closes it as well. When
 * it closes (Escape, cancel or a save), the focus goes back to the control
 * that opened it, when that is still on the page.
 */
export function Dialog({
  title,
  onClose,
  children,
  footer,
  wide = false,
  testId,
}: {
  title: string;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  wide?: boolean;
  testId?: string;
}) {
  const ref = useModalDialog(onClose);
  return (
    <dialog
      ref={ref}
      className={wide ? 'dialog dialog--wide' : 'dialog'}
      aria-labelledby="dialog-title"
      data-testid={testId}
      onClick={(event) => {
        // The dialog element itself is hit only outside its inner box: the backdrop.
        if (event.target === ref.current) onClose();
      }}
    >
      <div className="dialog__box">
        <h2 id="dialog-title" className="dialog__title">
          {title}
        </h2>
        <div className="dialog__body">{children}</div>
        {footer ? <div className="dialog__footer">{footer}</div> : null}
      </div>
    </dialog>
  );
}

/** Gives the focus back to `opener` unless it has left the page or something else took the focus meanwhile. */
/**
 * Shows the <dialog> the returned ref is put on as a modal while the
 * component lives: Escape calls `onClose`, and once it is gone the focus
 * goes back to the control that opened it, unless `returnsFocus` says no
 * (a dialog that opened another screen leaves the focus to that screen).
 */
export function useModalDialog(onClose: () => void, returnsFocus?: RefObject<boolean>): RefObject<HTMLDialogElement | null> {
  const ref = useRef<HTMLDialogElement>(null);
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  }, [onClose]);
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    if (!dialog.open) dialog.showModal();
    const onCancel = (event: Event) => {
      event.preventDefault();
      closeRef.current();
    };
    dialog.addEventListener('cancel', onCancel);
    return () => {
      dialog.removeEventListener('cancel', onCancel);
      if (dialog.open) dialog.close();
      // The dialog is gone from the page by now; the opener takes the focus
      // back once the screen has drawn what the close changed.
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the choice made last, when the dialog goes
      if (opener && returnsFocus?.current !== false) requestAnimationFrame(() => returnFocus(opener));
    };
  }, [returnsFocus]);
  return ref;
}

function returnFocus(opener: HTMLElement): void {
  const current = document.activeElement;
  if (!opener.isConnected) return;
  if (current && current !== document.body && current !== opener && !(current instanceof HTMLDialogElement)) return;
  opener.focus();
}
