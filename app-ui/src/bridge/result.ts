/** A value or the error text that replaced it. Wrappers never reject; they resolve to one of these. */
export type Result<T> = { readonly ok: true; readonly value: T } | { readonly ok: false; readonly error: string };

/** A successful result. */
export const ok = <T>(value: T): Result<T> => ({ ok: true, value });

/** A failed result carrying an error text. */
export const err = <T = never>(error: string): Result<T> => ({ ok: false, error });
