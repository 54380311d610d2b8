import { trim_white_space_start } from '../../text/whitespace';

/** Packages larger than this are refused before they are read (the native side's limit). */
export const MAX_PACKAGE_BYTES = 31_457_280;

/** The native side's text for a package over the limit. */
export const TOO_LARGE_TEXT = 'theme package exceeds 30MB limit';

/** The file chooser's accepted types. */
export const PACKAGE_ACCEPT = '.lorvanel,.json,application/json,text/json';

/**
 * A quick plausibility check before the native validation: an object whose
 * text mentions "format", "theme", "targets" (quoted) and the word lorvanel.
 * @example looks_like_theme_package(' {"format":"lorvanel","theme":{},"targets":{}}') === true
 */
export function looks_like_theme_package(text: string): boolean {
  const rest = trim_white_space_start(text);
  if (rest === '' || !rest.startsWith('{')) return false;
  return ['"format"', '"theme"', '"targets"', 'lorvanel'].every((needle) => rest.includes(needle));
}

/** Reads a file as text, with the fixed error texts of each way it can fail. */
export function read_file_text(file: Blob): Promise<{ ok: true; text: string } | { ok: false; error: string }> {
  let reader: FileReader;
  try {
    reader = new FileReader();
  } catch {
    return Promise.resolve({ ok: false, error: 'FileReader unavailable' });
  }
  return new Promise((resolve) => {
    reader.onload = () =>
      resolve(typeof reader.result === 'string' ? { ok: true, text: reader.result } : { ok: false, error: 'file content is not text' });
    reader.onerror = () => resolve({ ok: false, error: 'failed to read file' });
    try {
      reader.readAsText(file);
    } catch {
      resolve({ ok: false, error: 'failed to start reading file' });
    }
  });
}
