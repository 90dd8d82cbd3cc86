// Small wave icons (24 x 10 view) for the LFO waves and similar choices.
const POINTS = {
  Triangle: '0,5 3,2 6,5 9,8 12,5 15,2 18,5 21,8 24,5',
  Sawtooth: '0,8 6,2 6,8 12,2 12,8 18,2 18,8 24,2',
  'Saw Up': '0,8 6,2 6,8 12,2 12,8 18,2 18,8 24,2',
  'Saw Down': '0,2 6,8 6,2 12,8 12,2 18,8 18,2 24,8',
  Pulse: '0,8 3,8 3,2 6,2 6,8 15,8 15,2 18,2 18,8 24,8',
  Square: '0,8 0,2 6,2 6,8 12,8 12,2 18,2 18,8 24,8',
  Noise: '0,5 2,2 4,8 6,3 8,9 10,2 12,7 14,3 16,8 18,2 20,9 22,4 24,7',
  Random: '0,7 4,7 4,3 8,3 8,9 12,9 12,5 16,5 16,2 20,2 20,8 24,8',
  'S/Hold': '0,7 4,7 4,3 8,3 8,9 12,9 12,5 16,5 16,2 20,2 20,8 24,8',
  'Env Normal': '0,8 3,2 7,5 17,5 24,8',
  'Env Inverted': '0,2 3,8 7,5 17,5 24,2',
};

export function WaveIcon({ name, width = 24, height = 10, color = 'currentColor' }) {
  const pts = POINTS[name];
  return (
    <svg width={width} height={height} viewBox="0 0 24 10" data-wave={name}>
      {pts && <polyline points={pts} fill="none" stroke={color} strokeWidth={1.5} strokeLinecap="round" strokeLinejoin="round" />}
    </svg>
  );
}
