// The in-place changes a card makes to its page's shown list after an action,
// and the texts derived from a theme. Pure, so the rules are testable alone.

import type { ThemeMetadata } from '../../bridge';
import { trim_white_space } from '../../text/whitespace';

/** The preview colours used when a theme has none, and the slot defaults of the gradient. */
export const DEFAULT_PREVIEW_COLORS = ['#84CC16', '#F7FEE7', '#1A2E05'] as const;

const newer = (remote: number | null, local: number | null) => remote !== null && (local === null || remote > local);

/** The list after `id` was applied: it is installed and applied, every other theme not applied. */
export function after_apply(list: readonly ThemeMetadata[], id: string): ThemeMetadata[] {
  return list.map((theme) => {
    if (theme.id !== id) return { ...theme, isApplied: false };
    const version = theme.version ?? theme.remoteVersion;
    return { ...theme, isApplied: true, source: 'installed', version, updateAvailable: newer(theme.remoteVersion, version) };
  });
}

/** The list after the card `card_id` downloaded `answer` (the stored theme). */
export function after_download(
  list: readonly ThemeMetadata[],
  card_id: string,
  answer: ThemeMetadata,
  applied_id: string | null,
): ThemeMetadata[] {
  return list.map((theme) => {
    if (theme.id !== card_id && theme.id !== answer.id) return theme;
    const version = answer.version ?? theme.remoteVersion ?? theme.version;
    return {
      ...theme,
      source: 'installed',
      location: answer.location,
      version,
      updateAvailable: newer(theme.remoteVersion, version),
      previewImg: theme.previewImg ?? answer.previewImg,
      previewColors: theme.previewColors.length > 0 ? theme.previewColors : answer.previewColors,
      isApplied: applied_id === theme.id,
    };
  });
}

/** The list without `id`. */
export function after_delete(list: readonly ThemeMetadata[], id: string): ThemeMetadata[] {
  return list.filter((theme) => theme.id !== id);
}

/** The id of the first applied theme, or null. */
export function applied_id_of(list: readonly ThemeMetadata[]): string | null {
  return list.find((theme) => theme.isApplied)?.id ?? null;
}

/** Whether the card offers Download or Update. */
export function can_download(theme: ThemeMetadata): boolean {
  const url = theme.themeUrl === null ? '' : trim_white_space(theme.themeUrl);
  return url !== '' && (theme.source === 'remote' || theme.updateAvailable);
}

/** The line under a card's name, or null when it is hidden. */
export function version_line(theme: ThemeMetadata, update_hint: string): { text: string; update: boolean } | null {
  if (theme.updateAvailable) {
    return { text: `${update_hint} (v${theme.version ?? '—'} → v${theme.remoteVersion ?? '—'})`, update: true };
  }
  const shown = theme.version ?? theme.remoteVersion;
  return shown === null ? null : { text: `v${shown}`, update: false };
}

/** The update notice's description: the one name, or "first (+others)"; null when nothing updates. */
export function update_notice(list: readonly ThemeMetadata[]): string | null {
  const names = list.filter((theme) => theme.updateAvailable).map((theme) => theme.name);
  if (names.length === 0) return null;
  return names.length === 1 ? names[0]! : `${names[0]} (+${names.length - 1})`;
}

/** How a card's preview source starts: none, a URL to resolve through the cache, or a source used as is. */
export type PreviewPlan = { kind: 'none' } | { kind: 'resolve'; url: string } | { kind: 'direct'; src: string };

/** Decides a card's preview source from its `previewImg`. */
export function preview_plan(preview_img: string | null): PreviewPlan {
  if (preview_img === null || trim_white_space(preview_img) === '') return { kind: 'none' };
  if (preview_img.startsWith('https://') || preview_img.startsWith('http://')) return { kind: 'resolve', url: preview_img };
  return { kind: 'direct', src: preview_img };
}
