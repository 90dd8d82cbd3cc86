import { useEffect, useState } from 'react';
import { Box, Tooltip } from '@mui/material';
import { hostBridge, hasHostBridge } from '../../bridge/hostBridge.js';
import { showDialog } from '../../stores/dialogStore.js';
import { translate, useTranslate } from '../../i18n/translate.js';
import { applyWrites, encodeModule, decodeModule } from '../../clipboard/formats.js';

// Clipboard text through the host when there is one, else the browser's.
export async function writeClipboardText(text) {
  if (hasHostBridge()) { hostBridge.writeClipboard(text); return true; }
  try {
    if (!navigator.clipboard?.writeText) throw new Error('no clipboard');
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    showDialog({ title: translate('clipboardCopyFailedTitle'), content: translate('clipboardCopyFailed') });
    return false;
  }
}
export async function readClipboardText() {
  try {
    if (hasHostBridge()) return await hostBridge.readClipboardViaHost();
    if (!navigator.clipboard?.readText) throw new Error('no clipboard');
    return await navigator.clipboard.readText();
  } catch {
    showDialog({ title: translate('clipboardPasteFailedTitle'), content: translate('clipboardPasteFailed') });
    return null;
  }
}

const small = { font: '9px "Red Hat Mono", monospace', px: 0.5, py: 0, border: '1px solid rgba(255,255,255,0.2)', borderRadius: '3px', background: 'rgba(0,0,0,0.25)', color: '#cfd8dc', cursor: 'pointer' };

// Copy and paste buttons for one clipboard document: encode() gives the text,
// decode(text) the writes or null for a refused text.
export function ClipboardButtons({ encode, decode, visible = true, copyTip, pasteTip, testId }) {
  const [state, setState] = useState('idle');
  useEffect(() => {
    if (state === 'idle') return undefined;
    const t = setTimeout(() => setState('idle'), 1100);
    return () => clearTimeout(t);
  }, [state]);
  const copy = async () => { if (await writeClipboardText(encode())) setState('copied'); };
  const paste = async () => {
    const text = await readClipboardText();
    if (text === null) return;
    setState(applyWrites(decode(text)) ? 'pasted' : 'rejected');
  };
  return (
    <Box sx={{ display: 'flex', gap: 0.5, opacity: visible ? 1 : 0, transition: visible ? 'opacity 0.2s 0.35s' : 'none', pointerEvents: visible ? 'auto' : 'none' }} data-testid={testId}>
      <Tooltip title={copyTip}><Box component="button" sx={small} onClick={copy} data-testid={testId && `${testId}-copy`}>{state === 'copied' ? 'Copied' : 'Copy'}</Box></Tooltip>
      <Tooltip title={pasteTip}><Box component="button" sx={{ ...small, ...(state === 'rejected' ? { background: '#b04a4a' } : {}) }} onClick={paste} data-testid={testId && `${testId}-paste`} data-state={state}>{state === 'pasted' ? 'Pasted' : 'Paste'}</Box></Tooltip>
    </Box>
  );
}

export function ModuleClipboard({ kind, op, visible }) {
  const t = useTranslate();
  return (
    <ClipboardButtons visible={visible} testId={`clip-${kind}${op ?? ''}`} copyTip={t('clipboardCopyModule')} pasteTip={t('clipboardPasteModule')}
      encode={() => encodeModule(kind, op ?? 1)} decode={(text) => decodeModule(text, kind, op ?? 1)} />
  );
}
