// One wrapper per native command. Each builds the command's argument object,
// awaits the answer and resolves to a value or an error text; none rejects.

import { decode, text, boolean, u16, type Reader } from './decode';
import { error_to_text } from './error-text';
import { host_invoke, type Invoke } from './host';
import { err, ok, type Result } from './result';
import { read_cdp_server_status, read_theme_list, read_theme_metadata } from './types';
import type { CdpServerStatus, ThemeMetadata } from './types';
import { trim_white_space } from '../text/whitespace';

/** The twelve command wrappers. */
export interface Bridge {
  retrieve_local_theme_list(): Promise<Result<ThemeMetadata[]>>;
  fetch_remote_theme_catalog(force: boolean): Promise<Result<ThemeMetadata[]>>;
  cdp_status(): Promise<Result<CdpServerStatus>>;
  set_window_appearance(dark: boolean): Promise<Result<unknown>>;
  get_cdp_port(): Promise<Result<number>>;
  set_cdp_port(port: number): Promise<Result<number>>;
  /** `theme_url` is sent only when the theme has one. */
  apply_theme(theme_id: string, theme_url: string | null): Promise<Result<boolean>>;
  download_theme(theme_url: string): Promise<Result<ThemeMetadata>>;
  /** Trims the URL; an empty one fails with "empty image url" and a data: URL comes back without a call. */
  resolve_cached_image(url: string): Promise<Result<string>>;
  restore_theme(): Promise<Result<unknown>>;
  install_theme(file_name: string, content: string): Promise<Result<ThemeMetadata>>;
  delete_theme(theme_id: string): Promise<Result<boolean>>;
}

const anything: Reader<unknown> = (value) => value;

/**
 * Builds the wrappers over one invoke function (the shell's, or a fake in tests).
 * @example const bridge = makeBridge(host_invoke); const list = await bridge.retrieve_local_theme_list();
 */
export function makeBridge(invoke: Invoke): Bridge {
  async function call<T>(cmd: string, args: Record<string, unknown>, reader: Reader<T>): Promise<Result<T>> {
    let answer: unknown;
    try {
      answer = await invoke(cmd, args);
    } catch (reason) {
      return err(error_to_text(reason));
    }
    return decode(reader, answer);
  }

  return {
    retrieve_local_theme_list: () => call('retrieve_local_theme_list', {}, read_theme_list),
    fetch_remote_theme_catalog: (force) => call('fetch_remote_theme_catalog', { force }, read_theme_list),
    cdp_status: () => call('cdp_status', {}, read_cdp_server_status),
    set_window_appearance: (dark) => call('set_window_appearance', { dark }, anything),
    get_cdp_port: () => call('get_cdp_port', {}, u16),
    set_cdp_port: (port) => call('set_cdp_port', { port }, u16),
    apply_theme: (theme_id, theme_url) => {
      const args: Record<string, unknown> = { theme_id };
      if (theme_url !== null) args.theme_url = theme_url;
      return call('apply_theme', args, boolean);
    },
    download_theme: (theme_url) => call('download_theme', { theme_url }, read_theme_metadata),
    resolve_cached_image: async (url) => {
      const trimmed = trim_white_space(url);
      if (trimmed === '') return err('empty image url');
      if (trimmed.startsWith('data:')) return ok(trimmed);
      return call('resolve_cached_image', { url: trimmed }, text);
    },
    restore_theme: () => call('restore_theme', {}, anything),
    install_theme: (file_name, content) => call('install_theme', { file_name, content }, read_theme_metadata),
    delete_theme: (theme_id) => call('delete_theme', { theme_id }, boolean),
  };
}

/** The application's wrappers, through window.__LRV__. */
export const bridge: Bridge = makeBridge(host_invoke);
