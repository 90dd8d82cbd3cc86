// Moves clipboard text through the host's clipboard messages, or the
// browser's clipboard when the page runs without a host. Failures open the
// page's dialog and leave everything as it was.
import { hasHostBridge, hostBridge } from '../bridge/hostBridge.js';
import { showDialog } from '../stores/dialogStore.js';
import { translate } from '../i18n/translate.js';

export async function copyText(text) {
  if (hasHostBridge()) {
    hostBridge.writeClipboard(text);
    return true;
  }
  try {
    if (!navigator.clipboard?.writeText) throw new Error('no clipboard');
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    showDialog({ title: translate('clipboardCopyFailedTitle'), content: translate('clipboardCopyFailed') });
    return false;
  }
}

// The clipboard text, or null when it could not be read.
export async function pasteText() {
  try {
    if (hasHostBridge()) return await hostBridge.readClipboardViaHost();
    if (!navigator.clipboard?.readText) throw new Error('no clipboard');
    return await navigator.clipboard.readText();
  } catch {
    showDialog({ title: translate('clipboardPasteFailedTitle'), content: translate('clipboardPasteFailed') });
    return null;
  }
}
