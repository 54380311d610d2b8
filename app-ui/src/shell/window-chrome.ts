// Moving and maximising the native window by pressing on the layout, since
// the window's title bar is transparent over the page.

/** Elements on which a press never moves the window. */
export const DRAG_EXEMPT_SELECTOR =
  "button, a, input, textarea, select, option, label, summary,[role='button'], [role='link'], [role='menuitem'], [role='switch'],[role='tab'], [role='checkbox'], [role='radio'], [role='listbox'],[role='option'], [role='slider'], [role='textbox'], [role='alertdialog'],[role='dialog'], [contenteditable='true'], .no-drag,iframe, video, canvas";

/** The two window operations the front end uses. */
export type WindowMethod = 'startDragging' | 'toggleMaximize';

/** What a press asks of the window, from the parts of a mousedown event that matter. */
export interface PressLike {
  readonly button: number;
  readonly detail: number;
  readonly target: unknown;
}

/**
 * The window operation a press starts, or null: only the main button, only
 * outside exempt elements; a click count of 2 or more maximises.
 */
export function drag_decision(press: PressLike): WindowMethod | null {
  if (press.button !== 0) return null;
  if (press.target === null || press.target === undefined) return null;
  const closest = (press.target as { closest?: unknown }).closest;
  if (typeof closest === 'function') {
    try {
      if (closest.call(press.target, DRAG_EXEMPT_SELECTOR) !== null) return null;
    } catch {
      // a selector test that throws counts as no match
    }
  }
  return press.detail <= 1 ? 'startDragging' : 'toggleMaximize';
}

/**
 * Asks the shell's current window to perform `method` and awaits it; any
 * failure along the way (no page API, no such member, a throw or a rejection)
 * just ends the call.
 */
export async function call_window_method(method: WindowMethod): Promise<void> {
  try {
    const getCurrent = globalThis.__LRV__?.window?.getCurrent;
    if (typeof getCurrent !== 'function') return;
    const win = getCurrent.call(globalThis.__LRV__!.window) as unknown as Record<string, unknown> | null | undefined;
    const operation = win?.[method];
    if (typeof operation !== 'function') return;
    await operation.call(win);
  } catch {
    // window operations fail silently
  }
}

/** The press handler of the shell's root: starts the window operation as a task of its own. */
export function handle_drag_mousedown(event: MouseEvent): void {
  const method = drag_decision(event);
  if (method !== null) void call_window_method(method);
}
