import { For, Show } from 'solid-js';
import { Check } from '../ui/icons';
import { LOCALES, LOCALE_LABELS, type Locale } from './locale';

const OPTION = 'flex w-full items-center justify-between gap-3 rounded-xl px-3 py-2 text-left transition-colors';

/**
 * The list of the seven languages; the current one is selected and checked.
 * @example <LanguageSelect value={language()} onSelect={setLanguage} />
 */
export function LanguageSelect(props: { value: Locale; onSelect: (locale: Locale) => void }) {
  return (
    <div
      role="listbox"
      class="absolute inset-x-0 top-full z-20 mt-2 max-h-80 overflow-y-auto rounded-2xl border border-border/70 bg-popover p-1.5 text-popover-foreground shadow-xl shadow-black/10"
    >
      <For each={LOCALES}>
        {(locale) => {
          const selected = () => props.value === locale;
          return (
            <button
              type="button"
              role="option"
              aria-selected={selected() ? 'true' : 'false'}
              class={`${OPTION} ${selected() ? 'bg-primary/10' : 'hover:bg-accent'}`}
              data-locale={locale}
              onClick={() => props.onSelect(locale)}
            >
              <span class="flex min-w-0 items-baseline gap-2">
                <span class="truncate text-sm font-medium text-foreground">{LOCALE_LABELS[locale]}</span>
                <span class="font-mono text-[11px] text-muted-foreground">{locale}</span>
              </span>
              <Show when={selected()}>
                <Check class="size-4 shrink-0 text-primary" />
              </Show>
            </button>
          );
        }}
      </For>
    </div>
  );
}
