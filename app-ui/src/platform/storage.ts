// Local storage that never throws: the webview may refuse it, and then the
// front end simply keeps its preferences for the session.

/** The stored text for `key`, or null when there is none or storage cannot be read. */
export function read_storage(key: string): string | null {
  try {
    return globalThis.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores `value` under `key`; a failure is ignored. */
export function write_storage(key: string, value: string): void {
  try {
    globalThis.localStorage.setItem(key, value);
  } catch {
    // storage unavailable or full
  }
}
