// The stacking order of what floats above the pages. Both are portalled or
// mounted at the end of the body, so only these z-indices decide: a toast
// (for instance the error of a confirmed action) must stay readable and
// dismissable above an open dialog and its backdrop.

/** The confirmation dialog and its backdrop. */
export const DIALOG_LAYER = 'z-[100]';
/** The toast list, above every dialog. */
export const TOAST_LAYER = 'z-[110]';
