/**
 * Turns a rejection value into the text shown to the user: a string as it is,
 * anything else as its JSON text, and "unknown error" when that fails.
 * @example error_to_text({ code: 1 }) === '{"code":1}'
 */
export function error_to_text(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  try {
    const json: unknown = JSON.stringify(reason);
    if (typeof json === 'string') return json;
  } catch {
    // cyclic objects and BigInts land here
  }
  return 'unknown error';
}
