import { describe, expect, it } from 'vitest';
import { list_step } from './listbox-keys';

describe('list_step', () => {
  it.each([
    ['Down moves to the next option', 2, 'ArrowDown', 3],
    ['Up moves to the previous option', 2, 'ArrowUp', 1],
    ['Down stops at the last option, still taking the key', 6, 'ArrowDown', 6],
    ['Up stops at the first option, still taking the key', 0, 'ArrowUp', 0],
    ['Down with nothing selected goes to the first', -1, 'ArrowDown', 0],
    ['Up with nothing selected goes to the last', -1, 'ArrowUp', 6],
    ['Home goes to the first', 4, 'Home', 0],
    ['End goes to the last', 1, 'End', 6],
    ['other keys are not the list’s', 2, 'PageDown', null],
    ['Tab is not the list’s', 2, 'Tab', null],
  ])('%s', (_name, current, key, expected) => {
    expect(list_step(7, current, key)).toBe(expected);
  });

  it('an empty list takes no key', () => {
    expect(list_step(0, -1, 'ArrowDown')).toBe(null);
  });
});
