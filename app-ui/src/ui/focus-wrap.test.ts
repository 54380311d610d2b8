import { describe, expect, it } from 'vitest';
import { wrap_index } from './focus-wrap';

describe('wrap_index', () => {
  it.each([
    ['Tab on the last element wraps to the first', 3, 2, false, 0],
    ['Shift+Tab on the first element wraps to the last', 3, 0, true, 2],
    ['Tab with nothing focused starts at the first', 3, -1, false, 0],
    ['Shift+Tab with nothing focused starts at the last', 3, -1, true, 2],
    ['Tab in the middle is the browser move', 3, 1, false, null],
    ['Shift+Tab in the middle is the browser move', 3, 2, true, null],
    ['a single element keeps focus', 1, 0, false, 0],
    ['nothing reachable', 0, -1, false, null],
  ])('%s', (_name, count, current, backwards, expected) => {
    expect(wrap_index(count, current, backwards)).toBe(expected);
  });
});
