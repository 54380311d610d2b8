import { createMemo, For, Match, Show, Switch, type JSX } from 'solid-js';
import type { Result, ThemeMetadata } from '../../bridge';
import { LoaderCircle } from '../../ui/icons';
import { makeListState } from './list-state';
import { ThemeCard } from './ThemeCard';

const DASHED_BOX =
  'flex h-48 flex-col items-center justify-center gap-2 rounded-2xl border border-dashed border-border bg-muted/30 text-muted-foreground';

/** Props of a list page's scrolling body. */
export interface ThemeListBodyProps {
  /** The page's resource: absent until the first answer, then the last one. */
  answer: () => Result<ThemeMetadata[]> | undefined;
  loadingText: string;
  emptyText: string;
  /** The error state's box (the pages differ). */
  error: () => JSX.Element;
  reload: () => void;
  allowDelete: boolean;
}

/** The body of the Recommend and Library pages: loading, error, empty, or the card grid. It scrolls by itself. */
export function ThemeListBody(props: ThemeListBodyProps) {
  // A fresh list state for every delivered non-empty list; the cards change it in place.
  const list = createMemo(() => {
    const answer = props.answer();
    return answer?.ok && answer.value.length > 0 ? makeListState(answer.value) : undefined;
  });
  return (
    <div class="min-h-0 flex-1 overflow-y-auto pr-1" data-list-body>
      <Switch>
        <Match when={props.answer() === undefined}>
          <div class="flex h-48 flex-col items-center justify-center gap-3 text-muted-foreground" data-state="loading">
            <LoaderCircle class="size-8 animate-spin text-primary" />
            <p class="text-sm">{props.loadingText}</p>
          </div>
        </Match>
        <Match when={props.answer()?.ok === false}>{props.error()}</Match>
        <Match when={list()}>
          {(state) => (
            <div class="grid grid-cols-1 gap-4 sm:grid-cols-2 xl:grid-cols-3" data-state="list">
              <For each={state().shown}>
                {(theme) => <ThemeCard theme={theme} list={state()} reload={props.reload} allowDelete={props.allowDelete} />}
              </For>
            </div>
          )}
        </Match>
        <Match when={true}>
          <div class={DASHED_BOX} data-state="empty">
            <p class="text-sm">{props.emptyText}</p>
          </div>
        </Match>
      </Switch>
    </div>
  );
}

/** The dashed box with a text, as the Library page's error state. */
export function DashedBox(props: { text: string; state: string; children?: JSX.Element }) {
  return (
    <div class={DASHED_BOX} data-state={props.state}>
      <p class="text-sm">{props.text}</p>
      <Show when={props.children}>{props.children}</Show>
    </div>
  );
}
