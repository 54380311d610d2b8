// A popup that takes the keyboard focus gives it back to the control the user came from
// when it closes; otherwise the focus falls to the document body and the next Tab starts
// again at the top of the window. The control may have gone meanwhile (the card of a
// deleted theme) or be disabled; then there is nowhere to give it back to.

/** What can take the focus back: an element, or a stand-in for one. */
export interface FocusTarget {
  readonly isConnected: boolean;
  readonly disabled?: boolean;
  focus(options?: FocusOptions): void;
}

/**
 * Gives the focus to `target` when it can still take it, and says whether it did.
 * @example onCleanup(() => return_focus(deleteButton));
 */
export function return_focus(target: FocusTarget | null | undefined): boolean {
  if (!target || !target.isConnected || target.disabled === true) return false;
  target.focus({ preventScroll: true });
  return true;
}
