import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vite';
import solid from 'vite-plugin-solid';
import { subresourceIntegrity } from './build-plugins/integrity.ts';
import { preloadFonts } from './build-plugins/preload-fonts.ts';

export default defineConfig({
  // The font preloads come after the integrity attributes, which they must not get.
  plugins: [solid(), tailwindcss(), subresourceIntegrity(), preloadFonts()],
  // static/ holds public/logo.png, copied as is, so the page names it "public/logo.png".
  publicDir: 'static',
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    assetsDir: '',
    target: 'es2022',
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        hashCharacters: 'hex',
        entryFileNames: 'lorvanel-[hash:16].js',
        chunkFileNames: 'lorvanel-[name]-[hash:16].js',
        // Fonts keep their fontsource names under public/fonts/.
        assetFileNames: (asset) => {
          if (asset.names.some((n) => n.endsWith('.css'))) return 'tailwind-[hash:16].css';
          if (asset.names.some((n) => n.endsWith('.woff2'))) return 'public/fonts/[name][extname]';
          return '[name]-[hash:16][extname]';
        },
      },
    },
  },
});
