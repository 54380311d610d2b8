import { describe, expect, it } from 'vitest';
import { return_focus } from './focus-return';

describe('return_focus', () => {
  it.each([
    ['the control that opened the popup takes it back', { isConnected: true, disabled: false }, true],
    ['a control without a disabled state takes it back', { isConnected: true }, true],
    ['a control that has gone (a deleted card) cannot', { isConnected: false, disabled: false }, false],
    ['a disabled control cannot', { isConnected: true, disabled: true }, false],
  ])('%s', (_name, state, expected) => {
    const calls: (FocusOptions | undefined)[] = [];
    expect(return_focus({ ...state, focus: (options) => calls.push(options) })).toBe(expected);
    expect(calls).toEqual(expected ? [{ preventScroll: true }] : []);
  });

  it('nothing to give it back to', () => {
    expect(return_focus(undefined)).toBe(false);
  });
});
