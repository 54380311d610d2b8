// The shell's global page API, installed as window.__LRV__ at document start.

/** The error text of every command call made without the shell's page API. */
export const OUTSIDE_HOST_ERROR = 'window.__LRV__ is undefined';

/**
 * Whether an error text is the one a call gets outside the shell (a plain
 * browser). Only the exact sentinel counts: a native error that merely
 * mentions "undefined" is a real failure.
 */
export function is_outside_host(error: string): boolean {
  return error === OUTSIDE_HOST_ERROR;
}

/** The current native window as the shell exposes it. */
export interface HostWindow {
  startDragging(): unknown;
  toggleMaximize(): unknown;
}

/** The shape of window.__LRV__. */
export interface HostApi {
  core: { invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> };
  window: { getCurrent(): HostWindow };
  event: { listen(name: string, handler: (event: unknown) => void): Promise<() => void> };
}

declare global {
  // eslint-disable-next-line no-var
  var __LRV__: HostApi | undefined;
}

/** Invokes one native command by name; resolves with its value or rejects with its error. */
export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

/** Invokes through window.__LRV__, or rejects with OUTSIDE_HOST_ERROR when it is missing. */
export const host_invoke: Invoke = (cmd, args) => {
  const api = globalThis.__LRV__;
  if (api === undefined || api === null) return Promise.reject(OUTSIDE_HOST_ERROR);
  return api.core.invoke(cmd, args);
};
