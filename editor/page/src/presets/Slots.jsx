// The library panels' places in the shell: the browser over the editor area
// and the Performance editor in place of the voice editor.
import { presetBrowserStore } from '../stores/presetBrowserStore.js';
import { libraryStore } from '../stores/libraryStore.js';
import { PresetBrowser } from '../browser/PresetBrowser.jsx';
import { PerformanceEditor } from '../performance/PerformanceEditor.jsx';

export function BrowserSlot() {
  const open = presetBrowserStore((s) => s.open);
  return open ? <PresetBrowser /> : null;
}

// The voice editor (its children) in Single mode, the Performance editor in Performance mode.
export function PerformanceSlot({ children = null }) {
  const active = libraryStore((s) => s.performanceActive);
  return active ? <PerformanceEditor /> : children;
}
