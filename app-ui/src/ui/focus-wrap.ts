// Tab and Shift+Tab cycle through the page. Past the last element the web view
// would hand focus to the window's own buttons, which draw no focus ring, so
// keyboard focus would vanish; an open modal dialog keeps focus inside itself.

/** What Tab can reach, before visibility and disabled state are checked. */
export const TABBABLE_SELECTOR =
  "a[href], button, input:not([type='hidden']), select, textarea, [tabindex]:not([tabindex='-1']), [contenteditable='true']";

/**
 * Where Tab moves in a list of `count` reachable elements when focus is at
 * `current` (-1: none of them), or null for the browser's own move: only the
 * two ends wrap round.
 */
export function wrap_index(count: number, current: number, backwards: boolean): number | null {
  if (count === 0) return null;
  if (backwards) return current <= 0 ? count - 1 : null;
  return current === -1 || current === count - 1 ? 0 : null;
}

function reachable(scope: ParentNode): HTMLElement[] {
  return Array.from(scope.querySelectorAll<HTMLElement>(TABBABLE_SELECTOR)).filter(
    (element) => !(element as HTMLButtonElement).disabled && element.tabIndex >= 0 && element.getClientRects().length > 0,
  );
}

/** The keydown handler of the document: wraps Tab at the ends of the page or of the open dialog. */
export function handle_tab_keydown(event: KeyboardEvent): void {
  // WebKitGTK names Shift+Tab (X's ISO_Left_Tab) "Unidentified"; its code is still Tab.
  const tab = event.key === 'Tab' || event.code === 'Tab';
  if (!tab || event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented) return;
  const dialogs = document.querySelectorAll<HTMLElement>("[aria-modal='true']");
  const scope: ParentNode = dialogs.length > 0 ? dialogs[dialogs.length - 1]! : document;
  const items = reachable(scope);
  const target = wrap_index(items.length, items.indexOf(document.activeElement as HTMLElement), event.shiftKey);
  if (target === null) return;
  event.preventDefault();
  items[target]!.focus();
}
