import { useState } from 'react';
import { Popover, Box } from '@mui/material';
import { useTheme } from '@mui/material/styles';
import { paletteColor } from './common.js';
import './controls.css';
import { uiPrefsStore } from '../stores/uiPrefsStore.js';
import { helpFor, parseHelpMarkup } from '../i18n/translate.js';
import { WaveIcon } from './WaveIcon.jsx';
import { useOpenedOnce } from './openedOnce.js';

// Help mark-up rendered as elements, never as HTML text.
export function HelpText({ text }) {
  return parseHelpMarkup(text).map((seg, i) => {
    if (seg.kind === 'bold') return <strong key={i}>{seg.text}</strong>;
    if (seg.kind === 'code') return <code key={i} style={{ fontFamily: '"Red Hat Mono", monospace', fontSize: '0.92em', background: 'rgba(255,255,255,0.08)', padding: '0 3px', borderRadius: 3 }}>{seg.text}</code>;
    return <span key={i}>{seg.text}</span>;
  });
}

// A control's caption, a plain span (the page shows a hundred of them); `sx`
// takes plain style values, colours also as palette keys ("text.primary").
export function Caption({ text, helpKey, paramIndex, sx, block = false }) {
  const lang = uiPrefsStore((s) => s.lang);
  const theme = useTheme();
  const [anchor, setAnchor] = useState(null);
  const opened = useOpenedOnce(!!anchor);
  const help = helpFor(helpKey ?? paramIndex, lang);
  const base = { display: block ? 'block' : 'inline', fontSize: 10, fontWeight: 600, letterSpacing: 0.5, userSelect: 'none', ...sx };
  base.color = paletteColor(theme, base.color ?? 'text.secondary');
  if (!help) return <span style={base}>{text}</span>;
  return (
    <>
      <span className="qrvn-help" data-testid={`caption-${helpKey ?? paramIndex}`} onClick={(e) => setAnchor(e.currentTarget)} style={base}>{text}</span>
      {opened && <Popover open={!!anchor} anchorEl={anchor} onClose={() => setAnchor(null)} onClick={() => setAnchor(null)}
        anchorOrigin={{ vertical: 'bottom', horizontal: 'center' }} transformOrigin={{ vertical: 'top', horizontal: 'center' }}
        slotProps={{ paper: { sx: { maxWidth: 380, background: '#1f2429', color: 'rgba(230, 238, 242, 0.92)', border: '1px solid rgba(79, 195, 247, 0.35)', boxShadow: 6, p: 1.5 } } }}>
        <Box data-testid="help-popover">
          <Box sx={{ fontSize: 11, color: 'primary.light', fontWeight: 600 }}>{help.name}</Box>
          {help.paragraphs.map((p, i) => <Box key={i} sx={{ fontSize: 12, lineHeight: 1.55, mt: 0.5 }}><HelpText text={p} /></Box>)}
          {help.modes?.map((m, i) => (
            <Box key={i} sx={{ display: 'flex', gap: 1, fontSize: 12 }}>
              <Box sx={{ minWidth: 44, color: 'secondary.main', fontFamily: '"Red Hat Mono", monospace' }}>{m.icon ? <WaveIcon name={m.icon} /> : m.label}</Box>
              <Box><HelpText text={m.description} /></Box>
            </Box>
          ))}
        </Box>
      </Popover>}
    </>
  );
}
