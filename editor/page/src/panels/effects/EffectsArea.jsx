import { useState } from 'react';
import { Tooltip } from '@mui/material';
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
import '../../widgets/controls.css';

const WIPE = '220ms cubic-bezier(0.4, 0, 0.2, 1)';

function MasterBypass() {
  const t = useTranslate();
  const bypassed = paramStore((s) => Math.round(s.values[Param.EffectsMasterBypass] ?? 0) === 1);
  return (
    <Module id={paramModuleId(Param.EffectsMasterBypass)}>
      <Tooltip title={t('fxMasterBypass')} placement="right">
        <button aria-label={t('fxMasterBypass')} aria-pressed={bypassed} onClick={() => toggleParam(Param.EffectsMasterBypass)} data-testid="fx-master-bypass"
          style={{ width: 18, height: 18, padding: 0, border: '0px solid', background: 'none', cursor: 'pointer', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
          <div style={{ width: 10, height: 10, borderRadius: '50%', border: '1.5px solid #ff8a8a', background: bypassed ? 'transparent' : '#ff8a8a' }} />
        </button>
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
        <button aria-pressed={locked} onClick={() => toggleParam(Param.EffectChainLock)} data-testid="fx-chain-lock"
          style={{ font: '600 9px Jost, sans-serif', letterSpacing: 0.3, lineHeight: 1.15, color: locked ? '#ffab00' : '#cfd8dc', background: 'rgba(0,0,0,0.2)', border: `1px solid ${locked ? '#ffab00' : 'rgba(255,255,255,0.2)'}`, borderRadius: '3px', paddingLeft: '4px', paddingRight: '4px', paddingTop: '2px', paddingBottom: '2px', cursor: 'pointer', maxWidth: '100%', textAlign: 'center' }}>
          {locked ? '🔒' : '🔓'} {t('fxChainLockLabel')}
        </button>
      </Tooltip>
    </Module>
  );
}

function SideStrip() {
  const t = useTranslate();
  const learning = midiLearnStore((s) => s.active);
  return (
    <div style={{ width: 96, flex: '0 0 96px', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: '6px', padding: '4px', borderLeft: '1px solid rgba(255,255,255,0.08)' }} data-testid="effects-side">
      {learning ? <div style={{ font: '700 10px Jost, sans-serif', color: '#4fc3f7', textAlign: 'center' }}>{t('midiLearnTitle')}</div> : <ChainLock />}
      {learning ? <LearnToolbar /> : (
        <>
          <Module id={paramModuleId(Param.PatchVolume)}><PatchVolumeKnob testId="fx-patch-volume" scaled /></Module>
          <Tooltip title={t('midiLearnOpenTooltip')}>
            <button onClick={() => midiLearnStore.getState().open()} data-testid="learn-open"
              style={{ font: '600 10px Jost, sans-serif', color: '#4fc3f7', background: 'none', border: '0px solid', cursor: 'pointer', textDecoration: 'underline' }}>⇄ {t('midiLearnOpen')}</button>
          </Tooltip>
        </>
      )}
    </div>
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
    <div style={{ flex: 1, display: 'flex', minWidth: 0, border: '1px solid rgba(255,255,255,0.08)', borderRadius: '8px', overflow: 'hidden', background: 'rgba(0,0,0,0.12)' }} data-testid="effects-area">
      <div style={{ width: 24, flex: '0 0 24px', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: '4px', paddingTop: '4px', paddingBottom: '4px', borderRight: '1px solid rgba(255,255,255,0.08)' }}>
        <MasterBypass />
        <div style={{ writingMode: 'vertical-rl', transform: 'rotate(180deg)', font: '700 9px Jost, sans-serif', letterSpacing: 1.5, color: '#cfd8dc', flex: 1, textAlign: 'center' }} data-testid="effects-view-name">
          {toScope ? 'SCOPE' : 'EFFECT CHAIN'}
        </div>
        <Tooltip title={toScope ? t('scopeShowFx') : t('scopeShowScope')} placement="right">
          <button onClick={flip} data-testid="effects-view-switch" aria-label={toScope ? t('scopeShowFx') : t('scopeShowScope')}
            style={{ width: 18, height: 18, padding: 0, border: '1px solid rgba(255,255,255,0.25)', borderRadius: '3px', background: 'none', color: '#cfd8dc', cursor: 'pointer', fontSize: 10 }}>{toScope ? '▼' : '▲'}</button>
        </Tooltip>
      </div>
      <div key={wipe} style={{ flex: 1, display: 'flex', minWidth: 0, position: 'relative',
        animation: wipe ? `${toScope ? 'qrvnWipeToScope' : 'qrvnWipeToFx'} ${WIPE}` : 'none' }}>
        {toScope ? <ScopeView /> : <EffectsPanel />}
      </div>
      <SideStrip />
    </div>
  );
}
