// Hooks the library, browser and SysEx panels into the page's message handling.
import { extensionHandlers } from '../bridge/incoming.js';
import { hasHostBridge } from '../bridge/hostBridge.js';
import { handleBrowserReply, startBrowserPersistence } from '../stores/presetBrowserStore.js';
import { handleSysexReply, midiPortStore } from '../midi/sysexStores.js';

export function installLibraryPanels() {
  extensionHandlers.browserResult = handleBrowserReply;
  extensionHandlers.sysexResult = handleSysexReply;
  extensionHandlers.midiPortList = (msg) => midiPortStore.getState().setFromHost(msg);
  if (hasHostBridge()) startBrowserPersistence();
}
