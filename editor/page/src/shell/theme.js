import { createTheme } from '@mui/material/styles';

const FONT = ['"Jost"', 'Roboto', '"Helvetica Neue"', 'Arial', '"Hiragino Sans"', '"Noto Sans CJK JP"', '"Yu Gothic"', 'Meiryo', 'system-ui', 'sans-serif'].join(', ');

export function makeTheme(primary = { main: '#d82332', light: '#f55c5c', dark: '#d30d0d' }) {
  // The primary colour of text and outlined buttons and of links: the red is lightened to read on the dark surfaces.
  const link = primary.main === '#d82332' ? '#ff8a8a' : primary.main;
  return createTheme({
    palette: {
      mode: 'dark',
      primary,
      secondary: { main: '#ffab00' },
      error: { main: '#f57c00' },
      background: { default: '#606F77', paper: '#252525' },
      text: { primary: '#e0e0e0', secondary: '#a0a0a0' },
    },
    shape: { borderRadius: 8 },
    typography: { fontFamily: FONT, button: { textTransform: 'none' } },
    components: {
      MuiMenu: { styleOverrides: { paper: { background: '#d8dcde', color: '#1a2126', border: '1px solid rgba(0, 0, 0, 0.28)' } } },
      MuiMenuItem: { styleOverrides: { root: { '&.Mui-selected': { background: 'rgba(79, 195, 247, 0.32)' } } } },
      // A tip never takes the pointer: the control beneath it (a paste button
      // next to a wave selector) stays where the user's click goes.
      MuiTooltip: { defaultProps: { disableInteractive: true }, styleOverrides: { tooltip: { background: '#4c5862' } } },
      // Dialogs are one flat raised grey (no elevation overlay), dark enough for the secondary text and the link colour.
      MuiDialog: { styleOverrides: { paper: { backgroundImage: 'none', backgroundColor: '#333333' } } },
      MuiLink: { styleOverrides: { root: { color: link, textDecorationColor: `${link}66` } } },
      MuiButton: {
        styleOverrides: {
          root: ({ ownerState }) => (ownerState.color === 'primary' && ownerState.variant !== 'contained'
            ? { color: link, ...(ownerState.variant === 'outlined' ? { borderColor: `${link}80` } : {}) } : {}),
        },
      },
      MuiCssBaseline: { styleOverrides: { body: { userSelect: 'none' }, 'input, textarea': { userSelect: 'text' } } },
    },
  });
}

export const theme = makeTheme();
// The variant for coloured panels.
export const panelTheme = makeTheme({ main: '#4fc3f7', light: '#8bf6ff', dark: '#0093c4' });
