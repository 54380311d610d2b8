// Colours from theme packages reach styles only as values the browser parses
// as a colour, and never as text joined into a style attribute.

const INDIRECT = /(?:url|var|env|attr|image|image-set|src)\s*\(/i;

/**
 * `value` when it parses as a CSS colour (and pulls in nothing indirect),
 * otherwise `fallback`.
 * @example safe_color("red); background: url(x", "#84CC16") === "#84CC16"
 */
export function safe_color(value: unknown, fallback: string): string {
  if (typeof value !== 'string' || INDIRECT.test(value)) return fallback;
  try {
    return globalThis.CSS?.supports('color', value) ? value : fallback;
  } catch {
    return fallback;
  }
}
