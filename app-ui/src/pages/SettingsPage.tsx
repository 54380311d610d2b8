import { createSignal, For, Show, type Component, type JSX } from 'solid-js';
import type { LucideProps } from 'lucide-solid';
import { bridge } from '../bridge';
import { LOCALE_LABELS, type TranslationKey } from '../i18n';
import { LanguageSelect } from '../i18n/LanguageSelect';
import { useAppCtx } from '../shell/app-context';
import { return_focus } from '../ui/focus-return';
import { ChevronDown, Globe, Languages, Moon, Sun } from '../ui/icons';
import { push_toast, ToastVariant } from '../ui/toast-store';
import { PageHeader } from './PageHeader';
import { parse_port } from './settings/parse-port';

const CARD = 'relative z-10 overflow-hidden rounded-3xl border border-border/70 bg-card/80 shadow-sm backdrop-blur-md';
const LANGUAGE_CARD = 'relative z-20 overflow-visible rounded-3xl border border-border/70 bg-card/80 shadow-sm backdrop-blur-md';
const LANGUAGE_CARD_OPEN = 'relative z-30 overflow-visible rounded-3xl border border-border/70 bg-card shadow-sm';
const TRIGGER =
  'group relative z-10 flex w-full items-center justify-between gap-3 rounded-2xl border border-border/70 bg-background/60 px-4 py-3 text-left shadow-sm transition-all hover:border-primary/30 hover:bg-accent/30 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/50';
const PORT_INPUT =
  'h-10 w-full rounded-xl border border-border/70 bg-background/60 px-3 font-mono text-sm text-foreground outline-none transition-colors focus:border-primary/50 focus:ring-2 focus:ring-ring/40';
const SAVE_CLASS =
  'inline-flex h-10 items-center justify-center gap-2 rounded-xl bg-primary px-4 text-sm font-medium text-primary-foreground shadow-sm transition-all hover:bg-primary/90 active:scale-[0.98] disabled:opacity-60';
const TILE_SELECTED =
  'flex flex-col items-center gap-3 rounded-2xl border border-primary/40 bg-primary/10 px-4 py-5 transition-all ring-1 ring-primary/20';
const TILE_OTHER =
  'flex flex-col items-center gap-3 rounded-2xl border border-border/60 bg-background/40 px-4 py-5 transition-all hover:border-border hover:bg-accent/40';
const TILE_ICON_SELECTED =
  'flex size-12 items-center justify-center rounded-2xl bg-primary text-primary-foreground shadow-md shadow-primary/30';
const TILE_ICON_OTHER = 'flex size-12 items-center justify-center rounded-2xl bg-muted text-muted-foreground';

function Section(props: {
  class: string;
  icon: Component<LucideProps>;
  title: TranslationKey;
  hint: TranslationKey;
  section: string;
  children: JSX.Element;
}) {
  const { t } = useAppCtx();
  const Icon = props.icon;
  return (
    <section class={props.class} data-section={props.section}>
      <div class="flex items-start gap-4 border-b border-border/50 px-5 py-4">
        <div class="flex size-10 shrink-0 items-center justify-center rounded-xl bg-primary/12 text-primary ring-1 ring-primary/20">
          <Icon class="size-5" />
        </div>
        <div class="min-w-0">
          <h2 class="text-sm font-semibold text-foreground">{t(props.title)}</h2>
          <p class="mt-0.5 text-xs text-muted-foreground">{t(props.hint)}</p>
        </div>
      </div>
      {props.children}
    </section>
  );
}

/** Language, DevTools port and appearance. */
export function SettingsPage() {
  const { t, language, setLanguage, dark, setDark } = useAppCtx();
  const [open, setOpen] = createSignal(false);
  const [portText, setPortText] = createSignal('');
  const [saving, setSaving] = createSignal(false);
  let trigger: HTMLButtonElement | undefined;

  void bridge.get_cdp_port().then((result) => {
    if (result.ok) setPortText(String(result.value));
  });

  async function save() {
    if (saving()) return;
    const port = parse_port(portText());
    if (port === null) {
      push_toast(t('settings.cdp'), t('settings.cdp.port.invalid'), ToastVariant.Error);
      return;
    }
    setSaving(true);
    const result = await bridge.set_cdp_port(port);
    if (result.ok) {
      setPortText(String(result.value));
      push_toast(t('settings.cdp.port.saved'), `port ${result.value}`, ToastVariant.Success);
    } else {
      push_toast(t('settings.cdp'), result.error, ToastVariant.Error);
    }
    setSaving(false);
  }

  const tiles = [
    { dark: false, icon: Sun, label: 'theme.light' },
    { dark: true, icon: Moon, label: 'theme.dark' },
  ] as const;

  return (
    <div class="flex h-full flex-col">
      <PageHeader class="mb-6 shrink-0" title={t('settings.title')} subtitle={t('settings.subtitle')} />
      <div class="min-h-0 flex-1 overflow-y-auto pb-4" data-settings-body>
        <div class="relative isolate mx-auto w-full max-w-2xl space-y-5 overflow-visible">
          <Section
            class={open() ? LANGUAGE_CARD_OPEN : LANGUAGE_CARD}
            icon={Languages}
            title="settings.language"
            hint="settings.language.hint"
            section="language"
          >
            <div class="p-4">
              <div class="relative w-full max-w-md">
                <button
                  ref={trigger}
                  type="button"
                  class={TRIGGER}
                  aria-haspopup="listbox"
                  aria-expanded={open() ? 'true' : 'false'}
                  data-action="language"
                  onClick={() => setOpen((value) => !value)}
                >
                  <span class="flex min-w-0 items-center gap-3">
                    <span class="flex size-9 shrink-0 items-center justify-center rounded-xl bg-primary/12 text-primary ring-1 ring-primary/15">
                      <Languages class="size-4" />
                    </span>
                    <span class="min-w-0">
                      <span class="block truncate text-sm font-medium text-foreground">{LOCALE_LABELS[language()]}</span>
                      <span class="block truncate font-mono text-[11px] text-muted-foreground">{language()}</span>
                    </span>
                  </span>
                  <ChevronDown class="size-4 shrink-0 text-muted-foreground" />
                </button>
                <Show when={open()}>
                  <LanguageSelect
                    value={language()}
                    onSelect={setLanguage}
                    onPicked={() => {
                      setOpen(false);
                      return_focus(trigger);
                    }}
                  />
                </Show>
              </div>
            </div>
          </Section>
          <Section class={CARD} icon={Globe} title="settings.cdp" hint="settings.cdp.port.hint" section="port">
            <div class="p-4">
              <div class="flex flex-col gap-3 sm:flex-row sm:items-end">
                <div class="min-w-0 flex-1">
                  <label class="mb-1.5 block text-xs font-medium text-muted-foreground" for="cdp-port">
                    {t('settings.cdp.port')}
                  </label>
                  <input
                    id="cdp-port"
                    type="number"
                    min="1024"
                    max="65535"
                    class={PORT_INPUT}
                    value={portText()}
                    onInput={(event) => setPortText(event.currentTarget.value)}
                  />
                </div>
                <button type="button" class={SAVE_CLASS} disabled={saving()} data-action="save-port" onClick={() => void save()}>
                  {saving() ? t('recommend.applying') : t('settings.cdp.port.save')}
                </button>
              </div>
            </div>
          </Section>
          <Section class={CARD} icon={Globe} title="settings.theme" hint="settings.theme.hint" section="appearance">
            <div class="grid grid-cols-2 gap-2 p-4">
              <For each={tiles}>
                {(tile) => {
                  const selected = () => dark() === tile.dark;
                  const Icon = tile.icon;
                  return (
                    <button
                      type="button"
                      class={selected() ? TILE_SELECTED : TILE_OTHER}
                      aria-pressed={selected() ? 'true' : 'false'}
                      data-appearance={tile.dark ? 'dark' : 'light'}
                      onClick={() => setDark(tile.dark)}
                    >
                      <span class={selected() ? TILE_ICON_SELECTED : TILE_ICON_OTHER}>
                        <Icon class="size-5" />
                      </span>
                      <span class="text-sm font-medium text-foreground">{t(tile.label)}</span>
                    </button>
                  );
                }}
              </For>
            </div>
          </Section>
        </div>
      </div>
    </div>
  );
}
