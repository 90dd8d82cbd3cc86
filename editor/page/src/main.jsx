import { StrictMode, useLayoutEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { ThemeProvider, CssBaseline } from '@mui/material';
import { App } from './shell/App.jsx';
import { ErrorBoundary } from './shell/ErrorBoundary.jsx';
import { theme } from './shell/theme.js';
import { installFonts } from './shell/fonts.js';
import { installZoomGuard } from './keys/zoomGuard.js';
import { installKeyForwarding } from './keys/keyForwarding.js';
import { installIncoming, startHandshake, isReady } from './bridge/incoming.js';
import { hasHostBridge } from './bridge/hostBridge.js';
import { installViewportTracking } from './stores/layoutStore.js';
import { paramStore } from './stores/paramStore.js';
import { libraryStore } from './stores/libraryStore.js';
import { installTestHooks } from './testHooks.js';
import { installLibraryPanels } from './presets/install.js';

// The page's code is read and its modules have run (see the marks below).
performance.mark?.('qrvn-module');
installZoomGuard();
installKeyForwarding();
installFonts();
installViewportTracking();
installIncoming();
installLibraryPanels();
startHandshake();
installTestHooks();

// The page's fonts, loaded while the page waits for the plug-in's state. A
// font is only read when text first uses it, so without this the first
// style pass of the whole page decoded all three (0.2 s in WebKit) and the
// first frame could show the fallback font.
const fontsReady = () =>
  Promise.race([
    Promise.all(['400 10px Jost', '600 10px Jost', '400 10px "Red Hat Mono"'].map((f) => document.fonts?.load(f))).catch(() => {}),
    new Promise((resolve) => setTimeout(resolve, 2500)),
  ]);

const untilReady = () =>
  new Promise((resolve) => {
    if (isReady()) { resolve(); return; }
    const check = () => { if (isReady()) { unsubA(); unsubB(); resolve(); } };
    const unsubA = paramStore.subscribe((s) => s.isInitialized, check);
    const unsubB = libraryStore.subscribe((s) => s.hasReceivedHostState, check);
  });

// The steps of the start, as marks on the page's timeline (the plug-in's
// tests read them for the time from the editor's opening to its state).
const mark = (name) => performance.mark?.(name);

// Resolved once the application's first render is in the document.
let markCommitted = () => {};
const committed = new Promise((resolve) => { markCommitted = resolve; });
function Committed({ children }) {
  useLayoutEffect(() => markCommitted(), []);
  return children;
}

// With a host bridge, the first render also waits for the plug-in's state
// (no longer than the fonts may): built without it, the whole page would be
// built a second time once the values came, while the splash still hides it.
const stateOrTimeout = () =>
  Promise.race([untilReady(), new Promise((resolve) => setTimeout(resolve, 2500))]);

async function start() {
  await Promise.all([
    fontsReady().then(() => mark('qrvn-fonts')),
    hasHostBridge() ? stateOrTimeout() : null,
  ]);
  const root = document.getElementById('root');
  if (!root) throw new Error('root element not found');
  createRoot(root).render(
    <StrictMode>
      <ErrorBoundary>
        <ThemeProvider theme={theme}>
          <CssBaseline />
          <Committed>
            <App />
          </Committed>
        </ThemeProvider>
      </ErrorBoundary>
    </StrictMode>,
  );
  if (hasHostBridge()) await untilReady();
  mark('qrvn-state');
  await committed;
  mark('qrvn-rendered');
  // The page's style, then its layout, which its first frame needs anyway,
  // taken here so that the start's steps tell them apart from the painting.
  void getComputedStyle(document.getElementById('root')).color;
  mark('qrvn-style');
  void document.body.offsetHeight;
  mark('qrvn-layout');
  // The page is in the document with the state drawn (a state that came
  // after the first render is rendered synchronously by its stores), so the
  // splash goes in the same frame that first paints the page: one frame of
  // the whole page sooner than after a further frame. A task queued from
  // inside that frame runs once it is painted.
  requestAnimationFrame(() => {
    document.getElementById('splash')?.classList.add('hidden');
    mark('qrvn-shown');
    setTimeout(() => mark('qrvn-painted'), 0);
  });
}

start();
