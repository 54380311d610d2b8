// The arrow keys of a list of options: the list, not the page behind it, answers them.

/**
 * The option that `key` moves to in a list of `count` options from option `current`
 * (-1: none), or null when the key is not the list's. Up and Down stop at the ends (the
 * answer is then `current` itself, and the key is still the list's, so the page does not
 * scroll); Home and End go to the ends.
 * @example list_step(7, 2, 'ArrowDown') === 3
 */
export function list_step(count: number, current: number, key: string): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown':
      return current < 0 ? 0 : Math.min(current + 1, count - 1);
    case 'ArrowUp':
      return current < 0 ? count - 1 : Math.max(current - 1, 0);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
