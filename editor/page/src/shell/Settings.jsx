import { useEffect, useState } from 'react';
import { Box, Button, Chip, Dialog, DialogActions, DialogContent, IconButton, Link, Menu, MenuItem, Table, TableBody, TableCell, TableHead, TableRow, Tooltip } from '@mui/material';
import { uiPrefsStore, sanitizeKnobMode } from '../stores/uiPrefsStore.js';
import { hostBridge } from '../bridge/hostBridge.js';
import { MANUAL_BASE } from '../bridge/hostBridge.js';
import { NATIVE_COMPONENTS, PRODUCT_VERSION, VENDOR, splitPackage, usedIn } from './credits.js';
import { ACCOUNT_URL, subscribeUpdate } from './update.js';
import { useTranslate } from '../i18n/translate.js';
import licenses from 'virtual:qrvn-licenses';
import { useOpenedOnce } from '../widgets/openedOnce.js';

export const KNOB_MODE_INFO = [
  { mode: 'jump', label: 'Jump', description: 'Jump straight to the incoming value' },
  { mode: 'pickup', label: 'Pickup', description: 'Respond after the knob passes the current value' },
  { mode: 'scaling', label: 'Scaling', description: 'Scale movement relative to the current value' },
];

export function KnobModeSelector() {
  const t = useTranslate();
  const mode = sanitizeKnobMode(uiPrefsStore((s) => s.knobMode));
  const [anchor, setAnchor] = useState(null);
  const current = KNOB_MODE_INFO.find((m) => m.mode === mode);
  const opened = useOpenedOnce(!!anchor);
  return (
    <Box data-testid="knob-mode">
      <Box sx={{ fontSize: 10, color: 'text.secondary' }}>Knob Mode</Box>
      <Tooltip title={t('knobModeTooltip')}>
        <Button size="small" variant="outlined" onClick={(e) => setAnchor(e.currentTarget)} data-testid="knob-mode-button">{current.label} ▾</Button>
      </Tooltip>
      {opened && <Menu open={!!anchor} anchorEl={anchor} onClose={() => setAnchor(null)} slotProps={{ paper: { sx: { minWidth: 180 } } }}>
        {KNOB_MODE_INFO.map((m) => (
          <MenuItem key={m.mode} selected={m.mode === mode} data-testid={`knob-mode-${m.mode}`} onClick={() => { uiPrefsStore.getState().setKnobMode(m.mode); setAnchor(null); }}>
            <Box>
              <Box sx={{ fontSize: 14, fontWeight: 'bold' }}>{m.label}</Box>
              <Box sx={{ fontSize: 12 }}>{m.description}</Box>
            </Box>
          </MenuItem>
        ))}
      </Menu>}
    </Box>
  );
}

export function ManualMenu() {
  const t = useTranslate();
  const lang = uiPrefsStore((s) => s.lang);
  const [anchor, setAnchor] = useState(null);
  const opened = useOpenedOnce(!!anchor);
  return (
    <>
      <Tooltip title={t('manualTooltip')}>
        <IconButton size="small" onClick={(e) => setAnchor(e.currentTarget)} data-testid="manual-button"
          sx={{ width: 24, height: 24, border: '1px solid rgba(255,255,255,0.3)', fontSize: 13 }}>?</IconButton>
      </Tooltip>
      {opened && <Menu open={!!anchor} anchorEl={anchor} onClose={() => setAnchor(null)}>
        {/* Offered only where a build names the address of an online manual. */}
        {MANUAL_BASE && <MenuItem onClick={() => { hostBridge.openUrl(MANUAL_BASE); setAnchor(null); }}>{t('manualOnline')}</MenuItem>}
        <MenuItem data-testid="manual-pdf" onClick={() => { hostBridge.openManualPdf(lang); setAnchor(null); }}>{t('manualPdf')}</MenuItem>
      </Menu>}
    </>
  );
}

export function UpdateBadge() {
  const [state, setState] = useState({ latest: null, hasUpdate: false });
  const [dismissed, setDismissed] = useState(false);
  useEffect(() => subscribeUpdate(setState), []);
  if (!state.hasUpdate || !state.latest || dismissed) return null;
  return (
    <Chip size="small" variant="outlined" label={`v${state.latest} Update?`} title="Open account page to update"
      sx={{ height: 20, color: '#ffab00', borderColor: '#ffab00' }}
      onClick={() => hostBridge.openUrl(ACCOUNT_URL)} onDelete={() => setDismissed(true)} />
  );
}

function LicenseToggle({ text }) {
  const [open, setOpen] = useState(false);
  return (
    <Box>
      <Link component="button" variant="body2" onClick={() => setOpen(!open)}>{open ? 'Hide license text' : 'Show license text'}</Link>
      {open && <Box component="pre" sx={{ fontFamily: '"Red Hat Mono", monospace', fontSize: 10, whiteSpace: 'pre-wrap', maxHeight: 200, overflow: 'auto' }}>{text}</Box>}
    </Box>
  );
}

function NativeSection({ title, entries }) {
  return (
    <Box sx={{ mt: 2 }}>
      <Box sx={{ fontWeight: 600, mb: 1 }}>{title}</Box>
      {entries.map((e) => (
        <Box key={e.name} sx={{ mb: 1.5, fontSize: 13 }} data-testid="native-component">
          <Box sx={{ fontWeight: 600 }}>{e.name}</Box>
          {e.description && <Box>{e.description}</Box>}
          <Box>{e.license} · <Link href={e.url} onClick={(ev) => { ev.preventDefault(); hostBridge.openUrl(e.url); }}>{e.url}</Link></Box>
          <Box>Used in {usedIn(e.platforms)}</Box>
          <LicenseToggle text={e.licenseText} />
        </Box>
      ))}
    </Box>
  );
}

export function AboutDialog({ open, onClose }) {
  if (!useOpenedOnce(open)) return null;
  return <AboutDialogShown open={open} onClose={onClose} />;
}

function AboutDialogShown({ open, onClose }) {
  const t = useTranslate();
  const pkgs = Object.entries(licenses);
  return (
    <Dialog open={open} onClose={onClose} maxWidth="md" fullWidth slotProps={{ paper: { sx: { maxHeight: '85vh' } } }} data-testid="about-dialog">
      <DialogContent>
        <Box sx={{ fontSize: 20, fontWeight: 600 }}>Quorvane {PRODUCT_VERSION}</Box>
        <Box>{`Developed by ${VENDOR.name}`} · <Link href={VENDOR.url} onClick={(ev) => { ev.preventDefault(); hostBridge.openUrl(VENDOR.url); }}>{VENDOR.url}</Link></Box>
        <Box data-testid="about-contact">{t('aboutReport')} <Box component="span" sx={{ fontFamily: '"Red Hat Mono", monospace' }}>{VENDOR.email}</Box></Box>
        <Box data-testid="about-license">{t('aboutLicense')}</Box>
        <Box data-testid="about-credit">Made with iPlug2</Box>
        <NativeSection title="Core & Plugin SDKs" entries={NATIVE_COMPONENTS.filter((e) => e.category === 'core' || e.category === 'sdk')} />
        <NativeSection title="Backend Dependencies" entries={NATIVE_COMPONENTS.filter((e) => e.category === 'backend')} />
        <Box sx={{ mt: 2, fontWeight: 600 }}>Frontend Dependencies</Box>
        {pkgs.length === 0 ? (
          <Box>License information is not generated yet. It will be generated automatically at build time.</Box>
        ) : (
          <Table size="small" data-testid="frontend-table">
            <TableHead><TableRow><TableCell>Package</TableCell><TableCell>Publisher</TableCell><TableCell>License</TableCell><TableCell>Repository</TableCell></TableRow></TableHead>
            <TableBody>
              {pkgs.map(([key, info]) => {
                const [name, version] = splitPackage(key);
                return (
                  <TableRow key={key} data-testid="frontend-row">
                    <TableCell>{name} {version}<LicenseToggle text={info.licenseText} /></TableCell>
                    <TableCell>{info.publisher}</TableCell>
                    <TableCell>{Array.isArray(info.licenses) ? info.licenses.join(', ') : info.licenses}</TableCell>
                    <TableCell>{info.repository ?? info.url}</TableCell>
                  </TableRow>
                );
              })}
            </TableBody>
          </Table>
        )}
      </DialogContent>
      <DialogActions><Button onClick={onClose}>{t('dialogClose')}</Button></DialogActions>
    </Dialog>
  );
}
