// Small line icons of the library panels.
const P = {
  chevronLeft: 'M15 6l-6 6 6 6',
  chevronRight: 'M9 6l6 6-6 6',
  chevronDown: 'M6 9l6 6 6-6',
  folder: 'M3 6h6l2 2h10v11H3z',
  filter: 'M3 5h18l-7 8v6l-4-2v-4z',
  save: 'M5 3h12l4 4v14H3V3zM7 3v6h9V3M7 21v-7h10v7',
  library: 'M4 4h4v16H4zM10 4h4v16h-4zM16 5l3.5-1 3 15-3.5 1z',
  pin: 'M9 3h6l-1 7 4 4H6l4-4zM12 14v7',
  gear: 'M12 8a4 4 0 100 8 4 4 0 000-8zM12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1',
  search: 'M10 4a6 6 0 110 12 6 6 0 010-12zM15 15l5 5',
  close: 'M6 6l12 12M18 6L6 18',
  star: 'M12 3l2.8 5.8 6.2.9-4.5 4.4 1 6.3L12 17.5 6.5 20.4l1-6.3L3 9.7l6.2-.9z',
  list: 'M4 6h16M4 12h16M4 18h16',
  history: 'M4 12a8 8 0 108-8 8 8 0 00-6 2.7M4 4v4h4M12 8v4l3 2',
  tag: 'M3 3h8l10 10-8 8L3 11z',
  restore: 'M4 12a8 8 0 108-8M4 4v5h5',
};
export function Icon({ name, size = 18, color = 'currentColor', fill = 'none', style }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill={fill} stroke={color} strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" style={{ display: 'block', ...style }} aria-hidden="true">
      <path d={P[name]} />
    </svg>
  );
}
