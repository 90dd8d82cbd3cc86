import { useRef, useState } from 'react';
import { Popover, Button, Box } from '@mui/material';

// A small text field that commits a parsed value or turns red and stays open.
export function ValueEntry({ anchorEl, rangeLabel, initialText, parse, onCommit, onClose }) {
  const [text, setText] = useState(initialText ?? '');
  const [bad, setBad] = useState(false);
  const input = useRef(null);
  const submit = () => {
    const v = parse(text);
    if (v === null || v === undefined) {
      setBad(true);
      input.current?.focus();
      input.current?.select();
      return;
    }
    onCommit(v);
    onClose();
  };
  return (
    <Popover open={!!anchorEl} anchorEl={anchorEl} onClose={onClose} anchorOrigin={{ vertical: 'bottom', horizontal: 'center' }} transformOrigin={{ vertical: 'top', horizontal: 'center' }}>
      <Box className="block-host-shortcuts" sx={{ p: 1, display: 'flex', flexDirection: 'column', gap: 0.5 }} data-testid="value-entry">
        <Box sx={{ display: 'flex', gap: 0.5 }}>
          <input
            ref={input}
            autoFocus
            data-testid="value-entry-input"
            value={text}
            placeholder={rangeLabel}
            onFocus={(e) => e.target.select()}
            onChange={(e) => { setText(e.target.value); setBad(false); }}
            onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); submit(); } else if (e.key === 'Escape') onClose(); }}
            style={{ width: 80, font: 'inherit', background: '#1a1a1a', color: '#e0e0e0', border: `1px solid ${bad ? '#e53935' : '#555'}`, borderRadius: 4, padding: '2px 6px' }}
          />
          <Button size="small" variant="contained" onClick={submit} data-testid="value-entry-set">SET</Button>
        </Box>
        <Box sx={{ fontSize: 11, color: 'text.secondary' }}>{rangeLabel}</Box>
      </Box>
    </Popover>
  );
}
