import { useState } from 'react';
import { Box, Tooltip } from '@mui/material';
import { paramStore } from '../../stores/paramStore.js';
import { uiPrefsStore } from '../../stores/uiPrefsStore.js';
import { Param } from '../../model/params.js';
import { useTranslate } from '../../i18n/translate.js';
import { PatchVolumeKnob } from '../../widgets/ParamKnob.jsx';
import { Module } from '../../learn/Module.jsx';
import { paramModuleId } from '../../learn/moduleIds.js';
import { midiLearnStore } from '../../learn/midiLearnStore.js';
import { LearnToolbar } from '../../learn/LearnOverlay.jsx';
import { sanitizeScopePrefs } from '../../scope/frame.js';
import { ScopeView } from '../../scope/ScopeView.jsx';
import { EffectsPanel } from './EffectsPanel.jsx';
import { toggleParam } from './chain.js';

const WIPE = '220ms cubic-bezier(0.4, 0, 0.2, 1)';

function MasterBypass() {
  const t = useTranslate();
  const bypassed = paramStore((s) => Math.round(s.values[Param.EffectsMasterBypass] ?? 0) === 1);
  return (
    <Module id={paramModuleId(Param.EffectsMasterBypass)}>
      <Tooltip title={t('fxMasterBypass')} placement="right">
        <Box component="button" aria-label={t('fxMasterBypass')} aria-pressed={bypassed} onClick={() => toggleParam(Param.EffectsMasterBypass)} data-testid="fx-master-bypass"
          sx={{ width: 18, height: 18, p: 0, border: 0, background: 'none', cursor: 'pointer', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
          <Box sx={{ width: 10, height: 10, borderRadius: '50%', border: '1.5px solid #ff8a8a', background: bypassed ? 'transparent' : '#ff8a8a' }} />
        </Box>
      </Tooltip>
    </Module>
  );
}

function ChainLock() {
  const t = useTranslate();
  const locked = paramStore((s) => Math.round(s.values[Param.EffectChainLock] ?? 0) === 1);
  return (
    <Module id={paramModuleId(Param.EffectChainLock)}>
      <Tooltip title={locked ? t('fxChainLocked') : t('fxChainUnlocked')}>
        <Box component="button" aria-pressed={locked} onClick={() => toggleParam(Param.EffectChainLock)} data-testid="fx-chain-lock"
          sx={{ font: '600 9px Jost, sans-serif', letterSpacing: 0.5, color: locked ? '#ffab00' : '#cfd8dc', background: 'rgba(0,0,0,0.2)', border: `1px solid ${locked ? '#ffab00' : 'rgba(255,255,255,0.2)'}`, borderRadius: '3px', px: 0.5, py: 0.25, cursor: 'pointer', whiteSpace: 'nowrap' }}>
          {locked ? '🔒' : '🔓'} {t('fxChainLockLabel')}
        </Box>
      </Tooltip>
    </Module>
  );
}

function SideStrip() {
  const t = useTranslate();
  const learning = midiLearnStore((s) => s.active);
  return (
    <Box sx={{ width: 96, flex: '0 0 96px', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 0.75, p: 0.5, borderLeft: '1px solid rgba(255,255,255,0.08)' }} data-testid="effects-side">
      {learning ? <Box sx={{ font: '700 10px Jost, sans-serif', color: '#4fc3f7', textAlign: 'center' }}>{t('midiLearnTitle')}</Box> : <ChainLock />}
      {learning ? <LearnToolbar /> : (
        <>
          <Module id={paramModuleId(Param.PatchVolume)}><PatchVolumeKnob testId="fx-patch-volume" scaled /></Module>
          <Tooltip title={t('midiLearnOpenTooltip')}>
            <Box component="button" onClick={() => midiLearnStore.getState().open()} data-testid="learn-open"
              sx={{ font: '600 10px Jost, sans-serif', color: '#4fc3f7', background: 'none', border: 0, cursor: 'pointer', textDecoration: 'underline' }}>⇄ {t('midiLearnOpen')}</Box>
          </Tooltip>
        </>
      )}
    </Box>
  );
}

export function EffectsArea() {
  const t = useTranslate();
  const view = sanitizeScopePrefs(uiPrefsStore((s) => s.scope)).view;
  const [wipe, setWipe] = useState(0);
  const toScope = view === 'scope';
  const flip = () => {
    uiPrefsStore.getState().setScopePrefs({ view: toScope ? 'fx' : 'scope' });
    setWipe((n) => n + 1);
  };
  return (
    <Box sx={{ flex: 1, display: 'flex', minWidth: 0, border: '1px solid rgba(255,255,255,0.08)', borderRadius: 1, overflow: 'hidden', background: 'rgba(0,0,0,0.12)' }} data-testid="effects-area">
      <Box sx={{ width: 24, flex: '0 0 24px', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 0.5, py: 0.5, borderRight: '1px solid rgba(255,255,255,0.08)' }}>
        <MasterBypass />
        <Box sx={{ writingMode: 'vertical-rl', transform: 'rotate(180deg)', font: '700 9px Jost, sans-serif', letterSpacing: 1.5, color: '#cfd8dc', flex: 1, textAlign: 'center' }} data-testid="effects-view-name">
          {toScope ? 'SCOPE' : 'EFFECT CHAIN'}
        </Box>
        <Tooltip title={toScope ? t('scopeShowFx') : t('scopeShowScope')} placement="right">
          <Box component="button" onClick={flip} data-testid="effects-view-switch" aria-label={toScope ? t('scopeShowFx') : t('scopeShowScope')}
            sx={{ width: 18, height: 18, p: 0, border: '1px solid rgba(255,255,255,0.25)', borderRadius: '3px', background: 'none', color: '#cfd8dc', cursor: 'pointer', fontSize: 10 }}>{toScope ? '▼' : '▲'}</Box>
        </Tooltip>
      </Box>
      <Box key={wipe} sx={{ flex: 1, display: 'flex', minWidth: 0, position: 'relative',
        '@keyframes qrvnWipe': { from: { clipPath: toScope ? 'inset(0 0 100% 0)' : 'inset(100% 0 0 0)' }, to: { clipPath: 'inset(0 0 0 0)' } },
        animation: wipe ? `qrvnWipe ${WIPE}` : 'none' }}>
        {toScope ? <ScopeView /> : <EffectsPanel />}
      </Box>
      <SideStrip />
    </Box>
  );
}
