import { Show, type Component } from 'solid-js';
import type { LucideProps } from 'lucide-solid';

const BUTTON_CURRENT =
  'group flex w-full items-center gap-3 rounded-xl bg-primary/12 px-3 py-2.5 text-left text-sm font-medium text-foreground shadow-sm ring-1 ring-primary/20 transition-all';
const BUTTON_OTHER =
  'group flex w-full items-center gap-3 rounded-xl px-3 py-2.5 text-left text-sm font-medium text-muted-foreground transition-all hover:bg-accent/70 hover:text-foreground';
const ICON_CURRENT =
  'flex size-8 items-center justify-center rounded-lg bg-primary text-primary-foreground shadow-md shadow-primary/25';
const ICON_OTHER =
  'flex size-8 items-center justify-center rounded-lg bg-muted/80 text-muted-foreground transition-colors group-hover:bg-accent group-hover:text-foreground';

/** One navigation entry. */
export function NavItem(props: { label: string; icon: Component<LucideProps>; current: boolean; onSelect: () => void }) {
  const Icon = props.icon;
  return (
    <button
      type="button"
      class={props.current ? BUTTON_CURRENT : BUTTON_OTHER}
      data-current={props.current ? 'true' : 'false'}
      aria-current={props.current ? 'page' : undefined}
      onClick={() => props.onSelect()}
    >
      <span class={props.current ? ICON_CURRENT : ICON_OTHER}>
        <Icon class="size-4" />
      </span>
      <span class="truncate">{props.label}</span>
      <Show when={props.current}>
        <span class="ml-auto size-1.5 rounded-full bg-primary shadow-[0_0_8px] shadow-primary" />
      </Show>
    </button>
  );
}
