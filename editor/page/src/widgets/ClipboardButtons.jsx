import { useEffect, useRef, useState } from 'react';
import { useTheme } from '@mui/material/styles';
import { LazyTooltip } from './LazyTooltip.jsx';
import { copyText, pasteText } from '../clipboard/transfer.js';
import { applyWrites, decodeModule, encodeModule } from '../clipboard/formats.js';
import { useTranslate } from '../i18n/translate.js';

// Feedback of a copy/paste pair: 'idle', 'copied', 'pasted' or 'rejected',
// back to idle after `holdMs` (a newer state restarts the wait).
export function useClipboardFeedback(holdMs) {
  const [state, setState] = useState('idle');
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = (next) => {
    clearTimeout(timer.current);
    setState(next);
    timer.current = setTimeout(() => setState('idle'), holdMs);
  };
  return [state, show];
}

const REJECTED = '#b04a4a';
const DONE = '#0a7d28';

// A copy and a paste button for one clipboard document: `encode` gives the
// text, `decode` the writes (or null to refuse the text). Tips are text keys.
// `visible` false hides the pair (it fades back in a moment after it is shown
// again), so a panel can offer it only while the pointer is over it.
export function ClipboardButtons({ encode, decode, copyTip, pasteTip, holdMs = 900, greenWhenDone = false, testId = 'clip', copyLabel, pasteLabel, visible = true, column = false }) {
  const t = useTranslate();
  const theme = useTheme();
  const [state, show] = useClipboardFeedback(holdMs);
  const copy = async () => { if (await copyText(encode())) show('copied'); };
  const paste = async () => {
    const text = await pasteText();
    if (text === null) return;
    show(applyWrites(decode(text)) ? 'pasted' : 'rejected');
  };
  const base = { font: '9px "Jost", sans-serif', paddingLeft: '6px', paddingRight: '6px', paddingTop: '0.8px', paddingBottom: '0.8px', borderRadius: '4px', border: '1px solid rgba(255,255,255,0.2)', color: theme.palette.text.primary, cursor: 'pointer', backgroundColor: 'rgba(0,0,0,0.3)' };
  return (
    <div style={{ display: 'flex', flexDirection: column ? 'column' : 'row', gap: column ? '2px' : '4px', opacity: visible ? 1 : 0, transition: visible ? 'opacity 0.2s 0.35s' : 'none', pointerEvents: visible ? 'auto' : 'none' }} data-testid={testId} data-state={state}>
      <LazyTooltip title={t(copyTip)}>
        <button type="button" aria-label={copyLabel ?? t(copyTip)} onClick={copy} data-testid={`${testId}-copy`}
          style={{ ...base, ...(greenWhenDone && state === 'copied' ? { backgroundColor: DONE } : {}) }}>{state === 'copied' ? 'Copied' : 'Copy'}</button>
      </LazyTooltip>
      <LazyTooltip title={t(pasteTip)}>
        <button type="button" aria-label={pasteLabel ?? t(pasteTip)} onClick={paste} data-testid={`${testId}-paste`} data-state={state}
          style={{ ...base, ...(state === 'rejected' ? { backgroundColor: REJECTED } : greenWhenDone && state === 'pasted' ? { backgroundColor: DONE } : {}) }}>{state === 'pasted' ? 'Pasted' : 'Paste'}</button>
      </LazyTooltip>
    </div>
  );
}

// Copy and paste of one module's parameters (`op` for the operator kinds).
export function ModuleClipboard({ kind, op, testId = `module-${kind}`, ...rest }) {
  return (
    <ClipboardButtons testId={testId} encode={() => encodeModule(kind, op)} decode={(text) => decodeModule(text, kind, op)}
      copyTip="clipboardCopyModule" pasteTip="clipboardPasteModule" {...rest} />
  );
}
