import type { Plugin } from 'vite';

/**
 * Adds a preload link to the built page's head for each web font of the
 * bundle. Without it WebKit asks for the fonts only at the page's first
 * layout, which then looks up every fallback family of the font stacks while
 * they load and lays the page out again when they arrive (font-display: swap);
 * fetched beside the script and style sheet, they are there for the first
 * layout. The links carry no integrity attribute: the style sheet's own font
 * requests carry none, and a preload is only used by a request that matches it.
 *
 * @example plugins: [subresourceIntegrity(), preloadFonts()]
 */
export function preloadFonts(): Plugin {
  return {
    name: 'lorvanel-preload-fonts',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const page = bundle['index.html'];
      if (!page || page.type !== 'asset') return;
      const fonts = Object.keys(bundle)
        .filter((name) => name.endsWith('.woff2'))
        .sort();
      if (fonts.length === 0) return;
      page.source = String(page.source).replace(/(\n[ \t]*)<\/head>/, (_whole, indent: string) => {
        const links = fonts.map(
          (name) => `${indent}  <link rel="preload" href="/${name}" as="font" type="font/woff2" crossorigin>`,
        );
        return `${links.join('')}${indent}</head>`;
      });
    },
  };
}
