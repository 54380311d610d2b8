import type { Bridge, CdpServerStatus } from '../bridge';

/** The status shown before the first answer. */
export const INITIAL_STATUS: CdpServerStatus = {
  connected: false,
  port: 9335,
  targetCount: 0n,
  targets: [],
  message: '…',
};

/** How long the poll waits after each answer, in milliseconds. */
export const POLL_INTERVAL_MS = 2000;

/** A running poll; `stop` ends it after the call in flight. */
export interface StatusPoll {
  stop(): void;
}

/**
 * Polls `cdp_status` one call at a time: the first answer replaces the
 * status on success and is ignored on failure; after that each call waits
 * 2000 ms after the previous answer, and a failure keeps the port but shows
 * disconnected with the error text. The caller must `stop` it.
 */
export function poll_cdp_status(
  bridge: Bridge,
  current: () => CdpServerStatus,
  set: (status: CdpServerStatus) => void,
): StatusPoll {
  let stopped = false;
  let wake: (() => void) | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const pause = () =>
    new Promise<void>((resolve) => {
      wake = resolve;
      timer = setTimeout(resolve, POLL_INTERVAL_MS);
    });

  void (async () => {
    const first = await bridge.cdp_status();
    if (stopped) return;
    if (first.ok) set(first.value);
    for (;;) {
      await pause();
      if (stopped) return;
      const answer = await bridge.cdp_status();
      if (stopped) return;
      if (answer.ok) set(answer.value);
      else set({ ...current(), connected: false, targetCount: 0n, targets: [], message: answer.error });
    }
  })();

  return {
    stop() {
      stopped = true;
      clearTimeout(timer);
      wake?.();
    },
  };
}
