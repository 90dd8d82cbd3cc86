// The editor's panels as the app shell places them.
export { VoiceEditor } from './VoiceEditor.jsx';
export { EffectsArea } from './effects/EffectsArea.jsx';
export { LearnOverlay } from '../learn/LearnOverlay.jsx';
export { Module } from '../learn/Module.jsx';
