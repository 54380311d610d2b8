import { createSignal, type Accessor, type Setter } from 'solid-js';
import { createStore, reconcile, unwrap } from 'solid-js/store';
import type { ThemeMetadata } from '../../bridge';
import { applied_id_of } from './theme-updates';

/** The list a page shows, which its cards change in place after their actions. */
export interface ListState {
  /** The shown themes (a store: each card reads its own theme's fields reactively). */
  readonly shown: readonly ThemeMetadata[];
  /** Replaces the list with `change(list)`, keeping each theme's identity by id. */
  update(change: (list: readonly ThemeMetadata[]) => ThemeMetadata[]): void;
  readonly appliedId: Accessor<string | null>;
  readonly setAppliedId: Setter<string | null>;
}

/**
 * The list state for one delivered list: a copy of it, and the id of its first applied theme.
 * @example const state = makeListState(answer); state.update((list) => after_delete(list, id));
 */
export function makeListState(list: readonly ThemeMetadata[]): ListState {
  const [shown, setShown] = createStore<ThemeMetadata[]>(list.map((theme) => ({ ...theme, previewColors: [...theme.previewColors] })));
  const [appliedId, setAppliedId] = createSignal<string | null>(applied_id_of(list));
  return {
    shown,
    update: (change) => setShown(reconcile(change(unwrap(shown)), { key: 'id' })),
    appliedId,
    setAppliedId,
  };
}
