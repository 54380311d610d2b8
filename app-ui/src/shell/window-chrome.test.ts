import { describe, expect, it } from 'vitest';
import { DRAG_EXEMPT_SELECTOR, drag_decision } from './window-chrome';

// An element stand-in: `closest` answers whether an ancestor-or-self matches.
const element = (exempt: boolean) => ({ closest: (selector: string) => (selector === DRAG_EXEMPT_SELECTOR && exempt ? {} : null) });
const plain = element(false);

describe('drag_decision', () => {
  it.each([
    ['single press on the background', { button: 0, detail: 1, target: plain }, 'startDragging'],
    ['detail 0 (synthetic press)', { button: 0, detail: 0, target: plain }, 'startDragging'],
    ['second press of a double click', { button: 0, detail: 2, target: plain }, 'toggleMaximize'],
    ['triple press', { button: 0, detail: 3, target: plain }, 'toggleMaximize'],
    ['right button', { button: 2, detail: 1, target: plain }, null],
    ['middle button', { button: 1, detail: 1, target: plain }, null],
    ['no target', { button: 0, detail: 1, target: null }, null],
    ['inside an exempt ancestor', { button: 0, detail: 1, target: element(true) }, null],
    ['a throwing selector test', { button: 0, detail: 1, target: { closest: () => { throw new Error('bad'); } } }, 'startDragging'],
    ['a target that is not an element', { button: 0, detail: 2, target: { nodeType: 3 } }, 'toggleMaximize'],
  ])('%s', (_name, press, method) => {
    expect(drag_decision(press)).toBe(method);
  });

  it('the selector is the fixed 338-character text', () => {
    expect(DRAG_EXEMPT_SELECTOR).toHaveLength(338);
  });
});
