// The update check: only with a host bridge and a configured web service.
import { hasHostBridge } from '../bridge/hostBridge.js';
import { isNewer } from './credits.js';

export const SERVICE_BASE = import.meta.env?.VITE_QRVN_SERVICE_BASE ?? '';
export const ACCOUNT_URL = SERVICE_BASE ? `${SERVICE_BASE}/account` : '';

const state = { latest: null, hasUpdate: false };
const subscribers = new Set();
let started = false;

async function check() {
  if (!hasHostBridge() || !SERVICE_BASE) return;
  let latest = null;
  try {
    const res = await fetch(`${SERVICE_BASE}/api/quorvane/version`);
    if (res.ok) {
      const body = await res.json();
      if (typeof body?.version === 'string') latest = body.version;
    }
  } catch { latest = null; }
  state.latest = latest;
  state.hasUpdate = latest !== null && isNewer(latest);
  for (const fn of subscribers) fn({ ...state });
}

export function subscribeUpdate(fn) {
  subscribers.add(fn);
  if (!started) {
    started = true;
    check();
  }
  return () => subscribers.delete(fn);
}
export const getUpdateState = () => ({ ...state });
