// The characters with the Unicode White_Space property. String.prototype.trim
// differs: it strips U+FEFF and keeps U+0085.
const WHITE_SPACE = new Set([
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680,
  0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a,
  0x2028, 0x2029, 0x202f, 0x205f, 0x3000,
]);

/** Whether the UTF-16 code unit at `index` of `text` is Unicode White_Space (all of them are BMP). */
function is_white_space_at(text: string, index: number): boolean {
  return WHITE_SPACE.has(text.charCodeAt(index));
}

/**
 * Removes Unicode White_Space from the start of `text`.
 * @example trim_white_space_start("\u00a0 {") === "{"
 */
export function trim_white_space_start(text: string): string {
  let start = 0;
  while (start < text.length && is_white_space_at(text, start)) start++;
  return text.slice(start);
}

/**
 * Removes Unicode White_Space from both ends of `text`.
 * @example trim_white_space("\u3000a b\u0085") === "a b"
 */
export function trim_white_space(text: string): string {
  let end = text.length;
  while (end > 0 && is_white_space_at(text, end - 1)) end--;
  return trim_white_space_start(text.slice(0, end));
}
