import { useEffect, useState } from 'react';
import { Dialog, DialogTitle, DialogContent, DialogActions, Button, TextField, Box } from '@mui/material';
import { dialogStore } from '../stores/dialogStore.js';
import { useTranslate } from '../i18n/translate.js';

export function ConfirmDialog() {
  const { isOpen, options, handleClose } = dialogStore();
  const t = useTranslate();
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  useEffect(() => {
    setText(options?.input?.defaultValue ?? '');
    setError('');
  }, [options]);
  if (!options) return null;
  const input = options.input;
  const primary = options.primaryButton ?? (options.secondaryButton || options.tertiaryButton ? null : { text: t('dialogOk') });
  const primaryText = primary?.text ?? t('dialogOk');
  const confirm = () => {
    if (!input) { handleClose(primaryText); return; }
    if (input.required && !text.trim()) { setError('Input is required'); return; }
    if (input.validate) {
      let result;
      try { result = input.validate(text); } catch { setError('Invalid input'); return; }
      if (result) { setError(String(result)); return; }
    }
    handleClose(text);
  };
  const extra = (b) => b && (
    <Button variant={b.variant ?? 'text'} color={b.color ?? 'inherit'} onClick={() => handleClose(b.text)}>{b.text}</Button>
  );
  const content = options.content;
  return (
    <Dialog open={isOpen} onClose={() => handleClose(null)} maxWidth="sm" fullWidth data-testid="confirm-dialog"
      onKeyDown={(e) => { if (e.key === 'Enter' && !input) { e.preventDefault(); confirm(); } }}>
      {options.title && <DialogTitle>{options.title}</DialogTitle>}
      <DialogContent>
        {typeof content === 'string' ? <Box sx={{ whiteSpace: 'pre-line' }} data-testid="dialog-content">{content}</Box> : content}
        {input && (
          <TextField autoFocus fullWidth margin="dense" size="small" className="block-host-shortcuts" label={input.label} placeholder={input.placeholder} type={input.type}
            value={text} error={!!error} helperText={error || input.helperText}
            onChange={(e) => { setText(e.target.value); setError(''); }}
            onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); confirm(); } }} />
        )}
      </DialogContent>
      <DialogActions>
        {extra(options.tertiaryButton)}
        {extra(options.secondaryButton)}
        {primary && <Button variant={primary.variant ?? 'contained'} color={primary.color ?? 'primary'} autoFocus={!input} onClick={confirm}>{primaryText}</Button>}
      </DialogActions>
    </Dialog>
  );
}
