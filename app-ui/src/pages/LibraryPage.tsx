import { createResource, createSignal } from 'solid-js';
import { bridge } from '../bridge';
import { useAppCtx } from '../shell/app-context';
import { report_list_answers } from './gallery/reporting';
import { DashedBox, ThemeListBody } from './gallery/ThemeListBody';
import { PageHeader } from './PageHeader';

/** Built-in and installed themes; installed ones can be deleted here. */
export function LibraryPage() {
  const { t } = useAppCtx();
  const [reloadTick, setReloadTick] = createSignal(0);
  let errorReported = false;

  const [library] = createResource(reloadTick, () => bridge.retrieve_local_theme_list());

  report_list_answers({
    answer: () => library.latest,
    errorTitle: () => t('library.error'),
    errorReported: { get: () => errorReported, set: (value) => (errorReported = value) },
  });

  return (
    <div class="flex h-full flex-col">
      <PageHeader title={t('library.title')} subtitle={t('library.subtitle')} />
      <ThemeListBody
        answer={() => library.latest}
        loadingText={t('library.loading')}
        emptyText={t('library.empty')}
        reload={() => setReloadTick((tick) => tick + 1)}
        allowDelete={true}
        error={() => <DashedBox text={t('library.error')} state="error" />}
      />
    </div>
  );
}
