// The eight operator waves as drawn on their buttons (30 x 15 view).
const s = (p, squared) => {
  const q = ((p % 1024) + 1024) % 1024;
  const sign = q < 512 ? 1 : -1;
  const x = Math.sin((Math.PI * ((q % 512) + 0.5)) / 512);
  return sign * (squared ? x * x : x);
};

export function waveSample(w, p) {
  const sq = w % 2 === 1; // W2, W4, W6, W8 (w counted from 0)
  const first = p % 1024 < 512;
  switch (w >> 1) {
    case 0: return s(p, sq);
    case 1: return first ? s(p, sq) : 0;
    case 2: return first ? s(2 * p, sq) : 0;
    default: return first ? Math.abs(s(2 * p, sq)) : 0;
  }
}

// The pictures are fixed: each is drawn once (four operators show all eight).
const drawn = new Map();

export function wavePath(w, width = 30, height = 15) {
  const key = `${w} ${width} ${height}`;
  let path = drawn.get(key);
  if (path === undefined) {
    path = drawWave(w, width, height);
    drawn.set(key, path);
  }
  return path;
}

function drawWave(w, width, height) {
  const pts = [];
  for (let i = 0; i <= 128; ++i) {
    const p = Math.min(1023, i * 8);
    let d = waveSample(w, p);
    if (w % 2 === 1) d = Math.sign(d) * (1 - Math.sqrt(1 - Math.abs(d)));
    pts.push(`${((i / 128) * width).toFixed(2)},${(height / 2 - d * (height / 2 - 1)).toFixed(2)}`);
  }
  return `M ${pts.join(' L ')}`;
}
