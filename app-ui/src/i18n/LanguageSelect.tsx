import { For, onMount, Show } from 'solid-js';
import { Check } from '../ui/icons';
import { list_step } from '../ui/listbox-keys';
import { LOCALES, LOCALE_LABELS, type Locale } from './locale';

const OPTION = 'flex w-full items-center justify-between gap-3 rounded-xl px-3 py-2 text-left transition-colors';

/**
 * The list of the seven languages; the current one is selected and checked. It takes the
 * keyboard focus on the current option when it opens; Up and Down (Home, End) choose the
 * next language at once, as a list whose selection follows the focus, and only one option
 * is a Tab stop, so Tab leaves the list in one step. Pressing an option chooses it and
 * calls `onPicked`.
 * @example <LanguageSelect value={language()} onSelect={setLanguage} onPicked={() => setOpen(false)} />
 */
export function LanguageSelect(props: { value: Locale; onSelect: (locale: Locale) => void; onPicked: () => void }) {
  const options: HTMLButtonElement[] = [];
  onMount(() => options[LOCALES.indexOf(props.value)]?.focus());

  // The scrolling area around the list would take the arrow keys as scroll keys.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const next = list_step(LOCALES.length, LOCALES.indexOf(props.value), event.key);
    if (next === null) return;
    event.preventDefault();
    if (LOCALES[next] !== props.value) props.onSelect(LOCALES[next]!);
    // After the pointer opened the list the browser's own rule draws no ring on a move by
    // script, yet this move is a key press and has to show where it went.
    options[next]!.focus({ focusVisible: true });
  };

  return (
    <div
      role="listbox"
      class="absolute inset-x-0 top-full z-20 mt-2 max-h-80 overflow-y-auto rounded-2xl border border-border/70 bg-popover p-1.5 text-popover-foreground shadow-xl shadow-black/10"
      onKeyDown={onKeyDown}
    >
      <For each={LOCALES}>
        {(locale, index) => {
          const selected = () => props.value === locale;
          return (
            <button
              ref={(element) => (options[index()] = element)}
              type="button"
              role="option"
              aria-selected={selected() ? 'true' : 'false'}
              tabIndex={selected() ? 0 : -1}
              class={`${OPTION} ${selected() ? 'bg-primary/10' : 'hover:bg-accent'}`}
              data-locale={locale}
              onClick={() => {
                props.onSelect(locale);
                props.onPicked();
              }}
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
