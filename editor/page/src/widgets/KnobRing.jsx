const polar = (c, r, deg) => {
  const a = ((deg - 90) * Math.PI) / 180;
  return [c + r * Math.cos(a), c + r * Math.sin(a)];
};
// Arc clockwise from `from` over `sweep` degrees (negative: counter-clockwise).
function arc(c, r, from, sweep) {
  const [x0, y0] = polar(c, r, from);
  const [x1, y1] = polar(c, r, from + sweep);
  const large = Math.abs(sweep) > 180 ? 1 : 0;
  return `M ${x0} ${y0} A ${r} ${r} 0 ${large} ${sweep >= 0 ? 1 : 0} ${x1} ${y1}`;
}

export function KnobRing({ value, size = 38, thickness = 5, color = '#d82332', trackColor = 'rgba(255,255,255,0.1)', disabled = false, centerLabel, bipolar = false }) {
  const c = size / 2;
  const r = (size - thickness) / 2 - 1;
  const col = disabled ? '#777' : color;
  let valuePath = null;
  let atCentre = false;
  if (bipolar) {
    const d = value - 0.5;
    atCentre = Math.abs(d) < 0.0001;
    if (!atCentre) valuePath = arc(c, r, 0, 240 * d);
  } else if (value > 0.001) {
    valuePath = arc(c, r, 240, 240 * value);
  }
  const tw = Math.max(4, Math.round(0.12 * size));
  const th = Math.max(3, Math.round(0.09 * size));
  const tipY = c - r - thickness / 2 - 3;
  return (
    <svg width={size} height={size} style={{ opacity: disabled ? 0.35 : 1, overflow: 'visible', display: 'block' }} data-testid="knob-ring">
      <path d={arc(c, r, 240, 240)} stroke={trackColor} strokeWidth={thickness} fill="none" strokeLinecap="round" />
      {valuePath && <path d={valuePath} stroke={col} strokeWidth={thickness} fill="none" strokeLinecap="butt" data-testid="knob-arc" />}
      {bipolar && (
        <polygon data-testid="knob-centre-mark" points={`${c - tw / 2},${tipY - th} ${c + tw / 2},${tipY - th} ${c},${tipY}`} fill={atCentre ? col : 'rgba(255,255,255,0.18)'} />
      )}
      {centerLabel !== undefined && (
        <text x={c} y={c} fontSize={0.28 * size} fill="#e0e0e0" textAnchor="middle" dominantBaseline="central">{centerLabel}</text>
      )}
    </svg>
  );
}
