import { createEffect, type Accessor } from 'solid-js';
import type { Result, ThemeMetadata } from '../../bridge';
import { push_toast, ToastVariant } from '../../ui/toast-store';
import { update_notice } from './theme-updates';

/** What the reporting effect reads and writes on its page. */
export interface ReportingOptions {
  answer: Accessor<Result<ThemeMetadata[]> | undefined>;
  errorTitle: () => string;
  errorReported: { get: () => boolean; set: (value: boolean) => void };
  /** The Recommend page's update notice; the Library page has none. */
  notice?: { title: () => string; shown: () => boolean; setShown: (value: boolean) => void };
}

/**
 * After every new answer: one Error toast per run of failures, and on the
 * Recommend page the update notice once until it is reset.
 */
export function report_list_answers(options: ReportingOptions): void {
  createEffect(() => {
    const answer = options.answer();
    if (answer === undefined) return;
    if (!answer.ok) {
      if (!options.errorReported.get()) {
        options.errorReported.set(true);
        push_toast(options.errorTitle(), answer.error, ToastVariant.Error);
      }
      return;
    }
    options.errorReported.set(false);
    const notice = options.notice;
    if (notice && !notice.shown()) {
      const description = update_notice(answer.value);
      if (description !== null) {
        notice.setShown(true);
        push_toast(notice.title(), description, ToastVariant.Success);
      }
    }
  });
}
