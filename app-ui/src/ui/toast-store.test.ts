import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeToastStore, ToastVariant, type ToastStore } from './toast-store';

let store: ToastStore;
beforeEach(() => {
  vi.useFakeTimers();
  store = makeToastStore();
});
afterEach(() => {
  store.dispose();
  vi.useRealTimers();
});

const ids = () => store.toasts().map((toast) => toast.id);

describe('toast store', () => {
  it('keeps the six newest of seven, newest last, ids from 1', () => {
    for (let i = 0; i < 7; i++) store.push_toast(`t${i}`, 'd', ToastVariant.Success);
    expect(ids()).toEqual([2, 3, 4, 5, 6, 7]);
  });

  it.each([
    ['Error', ToastVariant.Error, 4500],
    ['Success', ToastVariant.Success, 3200],
    ['Default', ToastVariant.Default, 3200],
  ])('%s stays %d ms', (_name, variant, ms) => {
    store.push_toast('t', 'd', variant);
    vi.advanceTimersByTime(ms - 1);
    expect(ids()).toEqual([1]);
    vi.advanceTimersByTime(1);
    expect(ids()).toEqual([]);
  });

  it('dismissing removes at once; the later timer touches nothing else', () => {
    const first = store.push_toast('a', 'd', ToastVariant.Error);
    store.remove_toast(first);
    expect(ids()).toEqual([]);
    store.push_toast('b', 'd', ToastVariant.Error);
    vi.advanceTimersByTime(4500);
    expect(ids()).toEqual([]);
    store.push_toast('c', 'd', ToastVariant.Success);
    expect(ids()).toEqual([3]);
  });

  it('removing an unknown id changes nothing', () => {
    store.push_toast('a', 'd', ToastVariant.Success);
    store.remove_toast(99);
    expect(ids()).toEqual([1]);
  });
});
