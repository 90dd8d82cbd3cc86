import { VoiceColumn } from './voice/VoiceColumn.jsx';
import { OperatorPanel } from './operator/OperatorPanel.jsx';

// Single mode: the voice column on the left, the operators on the right.
export function VoiceEditor() {
  return (
    <div style={{ display: 'flex', gap: '8px', alignItems: 'stretch', flex: '1 0 auto' }} data-testid="voice-editor">
      <VoiceColumn />
      <OperatorPanel />
    </div>
  );
}
