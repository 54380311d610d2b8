import { onCleanup, onMount, Show, type JSX } from 'solid-js';
import { Portal } from 'solid-js/web';
import { return_focus, type FocusTarget } from './focus-return';
import { X } from './icons';
import { DIALOG_LAYER } from './layers';

const CLOSE_CLASS =
  'inline-flex size-8 shrink-0 items-center justify-center rounded-lg text-muted-foreground transition-colors hover:bg-muted hover:text-foreground disabled:opacity-50';
const CANCEL_CLASS =
  'inline-flex h-9 items-center justify-center rounded-xl border border-border bg-background px-4 text-sm font-medium text-foreground transition-all hover:bg-muted active:scale-[0.97] disabled:pointer-events-none disabled:opacity-60';

/** Props of the confirmation dialog. */
export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  body: string;
  cancelLabel: string;
  /** The confirm button, supplied by the caller (its look and busy state are the caller's). */
  confirm: JSX.Element;
  /** Answering no: the close and cancel buttons. */
  onCancel: () => void;
  /**
   * While the confirmed action runs: close and cancel are disabled, so the
   * dialog stays until the action's outcome (and any error toast) is known.
   */
  busy?: boolean;
  /** The control that gets the focus back when the dialog closes (the one that opened it). */
  returnFocus?: () => FocusTarget | undefined;
}

/**
 * A modal question, rendered into the document body so that a card's
 * transform, blur or overflow cannot clip or trap it. The backdrop does not
 * close it. While it is open it holds the keyboard focus: it starts on
 * cancel, the answer that changes nothing, Escape answers no as cancel does,
 * and on closing the focus goes back to `returnFocus`.
 * @example <ConfirmDialog open={confirming()} busy={deleting()} title="Delete theme?" body="…" cancelLabel="Cancel" confirm={<button …/>} onCancel={() => setConfirming(false)} returnFocus={() => deleteButton} />
 */
export function ConfirmDialog(props: ConfirmDialogProps) {
  return (
    <Show when={props.open}>
      <OpenDialog {...props} />
    </Show>
  );
}

function OpenDialog(props: ConfirmDialogProps) {
  let cancel!: HTMLButtonElement;
  const answerNo = () => {
    if (props.busy !== true) props.onCancel();
  };
  // On the document, not the panel: a click on the backdrop takes the focus out of the
  // dialog, and Escape still has to reach it.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    event.preventDefault();
    answerNo();
  };
  onMount(() => {
    document.addEventListener('keydown', onKeyDown);
    cancel.focus();
  });
  onCleanup(() => {
    document.removeEventListener('keydown', onKeyDown);
    return_focus(props.returnFocus?.());
  });
  return (
    <Portal mount={document.body}>
      <div role="alertdialog" aria-modal="true" class={`fixed inset-0 ${DIALOG_LAYER} flex items-center justify-center p-4`}>
        <div role="presentation" class="absolute inset-0 bg-black/50 backdrop-blur-[2px]" />
        <div class="relative z-10 w-full max-w-sm overflow-hidden rounded-2xl border border-border/80 bg-card p-5 shadow-2xl shadow-black/20">
          <div class="flex items-start justify-between gap-3">
            <div class="min-w-0 space-y-1.5">
              <h2 class="text-base font-semibold tracking-tight text-foreground">{props.title}</h2>
              <p class="text-sm leading-relaxed text-muted-foreground">{props.body}</p>
            </div>
            <button type="button" aria-label="Close" class={CLOSE_CLASS} disabled={props.busy === true} onClick={answerNo}>
              <X class="size-4" />
            </button>
          </div>
          <div class="mt-5 flex items-center justify-end gap-2">
            <button ref={cancel} type="button" class={CANCEL_CLASS} disabled={props.busy === true} onClick={answerNo}>
              {props.cancelLabel}
            </button>
            {props.confirm}
          </div>
        </div>
      </div>
    </Portal>
  );
}
