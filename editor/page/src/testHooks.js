// Handles on the page's stores for the browser tests and for inspecting a
// running editor from the web view's developer tools.
import { hostBridge } from './bridge/hostBridge.js';
import { paramStore } from './stores/paramStore.js';
import { patchStore, isVoiceDirty } from './stores/patchStore.js';
import { libraryStore } from './stores/libraryStore.js';
import { meterStore } from './stores/meterStore.js';
import { uiPrefsStore } from './stores/uiPrefsStore.js';
import { layoutStore } from './stores/layoutStore.js';
import { dialogStore, showDialog } from './stores/dialogStore.js';
import { VOICE_TABLE } from './model/params.js';
import { translate } from './i18n/translate.js';
import { TEXTS } from './i18n/texts.js';
import * as clipboard from './clipboard/formats.js';

export function installTestHooks() {
  window.__qrvnTest = {
    hostBridge, paramStore, patchStore, libraryStore, meterStore, uiPrefsStore, layoutStore, dialogStore,
    showDialog, translate, texts: TEXTS, clipboard, isVoiceDirty: () => isVoiceDirty(),
    voiceTable: () => VOICE_TABLE.map(({ index, id, label, op, min, max, default: d }) => ({ index, id, label, op, min, max, default: d })),
  };
}
