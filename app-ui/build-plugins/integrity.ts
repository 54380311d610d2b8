import { createHash } from 'node:crypto';
import type { Plugin } from 'vite';

/**
 * Adds sha384 integrity attributes to the built page's own script, module
 * preloads and style sheet links, computed from the emitted files.
 *
 * @example plugins: [subresourceIntegrity()]
 */
export function subresourceIntegrity(): Plugin {
  return {
    name: 'lorvanel-subresource-integrity',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const page = bundle['index.html'];
      if (!page || page.type !== 'asset') return;
      const digestOf = (fileName: string): string | undefined => {
        const item = bundle[fileName];
        if (!item) return undefined;
        const bytes = item.type === 'chunk' ? item.code : item.source;
        return `sha384-${createHash('sha384').update(bytes).digest('base64')}`;
      };
      const tag = /<(script|link)\b([^>]*?)\s(src|href)="\/([^"]+)"([^>]*)>/g;
      page.source = String(page.source).replace(tag, (whole, name, before, attr, path, after) => {
        const digest = digestOf(path);
        if (!digest || /\bintegrity=/.test(whole)) return whole;
        return `<${name}${before} ${attr}="/${path}" integrity="${digest}"${after}>`;
      });
    },
  };
}
