import { Show, type JSX } from 'solid-js';

/**
 * The head of every page: title above subtitle, with an optional action at
 * the right of the same row.
 * @example <PageHeader title={t('recommend.title')} subtitle={t('recommend.subtitle')} action={<RefreshButton />} />
 */
export function PageHeader(props: { title: string; subtitle: string; action?: JSX.Element; class?: string }) {
  return (
    <div class={props.class ?? 'mb-6 flex flex-wrap items-start justify-between gap-3'}>
      <div class="min-w-0">
        <h1 class="bg-gradient-to-r from-foreground via-foreground to-primary bg-clip-text text-2xl font-semibold tracking-tight text-transparent sm:text-3xl">
          {props.title}
        </h1>
        <p class="mt-1.5 max-w-xl text-sm text-muted-foreground">{props.subtitle}</p>
      </div>
      <Show when={props.action}>{props.action}</Show>
    </div>
  );
}
