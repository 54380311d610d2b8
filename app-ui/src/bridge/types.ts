// The records the native side sends, and their readers.

import { boolean, list, nullable, record, text, u16, u32, u64, variant, type Reader } from './decode';

/** Where a theme comes from. */
export type ThemeSource = 'builtin' | 'installed' | 'remote';
export const THEME_SOURCES: readonly ThemeSource[] = ['builtin', 'installed', 'remote'];

/** One theme in a list. Absent optional values are null. */
export interface ThemeMetadata {
  id: string;
  name: string;
  location: string;
  previewImg: string | null;
  previewColors: string[];
  isApplied: boolean;
  source: ThemeSource;
  version: number | null;
  remoteVersion: number | null;
  updateAvailable: boolean;
  themeUrl: string | null;
}

/** One DevTools page target. */
export interface CdpTargetInfo {
  id: string;
  title: string;
  url: string;
}

/** The DevTools connection status. */
export interface CdpServerStatus {
  connected: boolean;
  port: number;
  targetCount: bigint;
  targets: CdpTargetInfo[];
  message: string;
}

const none = () => null;

export const read_theme_metadata: Reader<ThemeMetadata> = record<ThemeMetadata>('ThemeMetadata', {
  id: { read: text },
  name: { read: text },
  location: { read: text, missing: () => '' },
  previewImg: { read: nullable(text), missing: none },
  previewColors: { read: list(text), missing: () => [] },
  isApplied: { read: boolean, missing: () => false },
  source: { read: variant(THEME_SOURCES), missing: () => 'builtin' },
  version: { read: nullable(u32), missing: none },
  remoteVersion: { read: nullable(u32), missing: none },
  updateAvailable: { read: boolean, missing: () => false },
  themeUrl: { read: nullable(text), missing: none },
});

export const read_theme_list: Reader<ThemeMetadata[]> = list(read_theme_metadata);

export const read_cdp_target_info: Reader<CdpTargetInfo> = record<CdpTargetInfo>('CdpTargetInfo', {
  id: { read: text },
  title: { read: text },
  url: { read: text },
});

export const read_cdp_server_status: Reader<CdpServerStatus> = record<CdpServerStatus>('CdpServerStatus', {
  connected: { read: boolean },
  port: { read: u16 },
  targetCount: { read: u64 },
  targets: { read: list(read_cdp_target_info) },
  message: { read: text },
});
