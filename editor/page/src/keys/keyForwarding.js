// Keys the page does not need go to the plug-in, which re-posts them to the host.
import { hostBridge, hasHostBridge } from '../bridge/hostBridge.js';
import { isZoomKey } from './zoomGuard.js';

const NON_TEXT_INPUTS = new Set(['range', 'checkbox', 'radio', 'button', 'submit', 'reset', 'color', 'file', 'image']);
const BROWSER_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown', 'Enter', 'Escape']);
const DUP_MS = 200;

let hostKeyMode = 'send';
let lastFocusSent = null;
let rememberedField = null;
let focusTimer = 0;
const recent = new Map();

export const getHostKeyMode = () => hostKeyMode;
const isMac = () => /Mac/.test(navigator.userAgent);
const chainActive = () => isMac() && hostKeyMode === 'chain';

export function isTextEntry(el) {
  if (!el || el.nodeType !== 1) return false;
  if (el.closest('.block-host-shortcuts')) return true;
  if (el.isContentEditable) return true;
  if (el.tagName === 'TEXTAREA') return true;
  if (el.tagName === 'INPUT') return !NON_TEXT_INPUTS.has((el.getAttribute('type') || 'text').toLowerCase());
  return false;
}

function isBrowserKey(e) {
  if (e.ctrlKey || e.metaKey || e.altKey) return false;
  const host = e.target?.closest?.('[data-preset-browser-keys]');
  if (!host) return false;
  if (BROWSER_KEYS.has(e.key)) return true;
  return host.getAttribute('data-preset-browser-keys') === 'tags' && (/^[0-9]$/.test(e.key) || ['-', 'Backspace', 'Delete'].includes(e.key));
}

const modalOpen = () => document.querySelector('.MuiModal-root') !== null;

function blurFocused() {
  const el = document.activeElement;
  if (el && el !== document.body && !isTextEntry(el) && typeof el.blur === 'function') el.blur();
}

function handle(e) {
  if (!hasHostBridge()) return;
  if (e.defaultPrevented && !isZoomKey(e)) return;
  if (e.isComposing) return;
  if (isTextEntry(e.target)) return;
  if (isBrowserKey(e)) return;
  if (modalOpen()) {
    const plainSpace = e.code === 'Space' && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey;
    if (!plainSpace) return;
  }
  const mac = isMac();
  if (chainActive() && e.type === 'keydown' && e.key !== 'Tab') {
    blurFocused();
    e.stopImmediatePropagation();
    return;
  }
  const exempt = (e.type === 'keydown' && e.repeat && !mac) || (e.type === 'keyup' && mac);
  const id = `${e.type}:${e.code}`;
  if (!exempt) {
    const at = recent.get(id);
    if (at !== undefined && Date.now() - at < DUP_MS) {
      if (!mac) e.preventDefault();
      e.stopImmediatePropagation();
      return;
    }
  }
  if (!modalOpen()) blurFocused();
  if (!exempt) {
    const now = Date.now();
    recent.set(id, now);
    setTimeout(() => { if (recent.get(id) === now) recent.delete(id); }, DUP_MS);
  }
  hostBridge.forwardHostKeyEvent({
    type: e.type,
    key: e.key,
    code: e.code,
    keyCode: e.keyCode > 0 ? e.keyCode : e.which || 0,
    repeat: !!e.repeat,
    altKey: !!e.altKey,
    ctrlKey: !!e.ctrlKey,
    shiftKey: !!e.shiftKey,
    metaKey: !!e.metaKey,
  });
  e.preventDefault();
  e.stopImmediatePropagation();
}

function wantsFocus() {
  const active = document.activeElement;
  if (rememberedField && document.contains(rememberedField) && active !== rememberedField) return true;
  if (isTextEntry(active)) return true;
  if (modalOpen()) return true;
  return !!active?.closest?.('[data-preset-browser-keys]');
}

function scheduleFocusCheck() {
  if (!chainActive() || focusTimer) return;
  focusTimer = setTimeout(() => {
    focusTimer = 0;
    if (!chainActive()) return;
    const want = wantsFocus();
    if (want !== lastFocusSent) {
      lastFocusSent = want;
      hostBridge.requestKeyFocus(want);
    }
  }, 0);
}

export function setHostKeyMode(text) {
  const mode = String(text).trim();
  if (mode !== 'chain' && mode !== 'send') return;
  hostKeyMode = mode;
  scheduleFocusCheck();
}

export function installKeyForwarding() {
  window.addEventListener('keydown', handle, true);
  window.addEventListener('keyup', handle, true);
  document.addEventListener('focusin', scheduleFocusCheck, true);
  document.addEventListener('focusout', scheduleFocusCheck, true);
  document.addEventListener('pointerdown', (e) => {
    if (!chainActive() || !isTextEntry(e.target)) return;
    rememberedField = e.target;
    if (lastFocusSent !== true) {
      lastFocusSent = true;
      hostBridge.requestKeyFocus(true);
    }
  }, true);
  window.addEventListener('focus', () => {
    if (chainActive() && rememberedField && document.contains(rememberedField)) rememberedField.focus();
  });
  const observe = () => new MutationObserver(scheduleFocusCheck).observe(document.body, { childList: true });
  if (document.body) observe();
  else document.addEventListener('DOMContentLoaded', observe);
}
