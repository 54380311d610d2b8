import { trim_white_space } from '../../text/whitespace';

/**
 * The DevTools port in a typed text: trimmed, an optional "+" and decimal
 * digits only, from 1024 to 65535; anything else is null.
 * @example parse_port(" 9400 ") === 9400; parse_port("9e3") === null
 */
export function parse_port(text: string): number | null {
  const match = /^\+?([0-9]+)$/.exec(trim_white_space(text));
  if (!match) return null;
  const digits = match[1]!.replace(/^0+(?=\d)/, '');
  if (digits.length > 5) return null;
  const port = Number(digits);
  return port >= 1024 && port <= 65535 ? port : null;
}
