import { Box } from '@mui/material';
import { VoiceColumn } from './voice/VoiceColumn.jsx';
import { OperatorPanel } from './operator/OperatorPanel.jsx';

// Single mode: the voice column on the left, the operators on the right.
export function VoiceEditor() {
  return (
    <Box sx={{ display: 'flex', gap: 1, alignItems: 'stretch', flex: '1 0 auto' }} data-testid="voice-editor">
      <VoiceColumn />
      <OperatorPanel />
    </Box>
  );
}
