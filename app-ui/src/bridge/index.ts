export { bridge, makeBridge, type Bridge } from './commands';
export { error_to_text } from './error-text';
export { OUTSIDE_HOST_ERROR, is_outside_host, host_invoke, type HostApi, type HostWindow, type Invoke } from './host';
export { ok, err, type Result } from './result';
export type { CdpServerStatus, CdpTargetInfo, ThemeMetadata, ThemeSource } from './types';
