// The wordmark, drawn as SVG so it scales with the header.
const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="124" height="19" viewBox="0 0 124 19"><rect x="0" y="2" width="15" height="15" rx="3" fill="#d82332"/><circle cx="7.5" cy="9.5" r="4" fill="none" stroke="#fff" stroke-width="2"/><text x="20" y="15" font-family="Jost, Arial, sans-serif" font-size="15" font-weight="600" letter-spacing="2" fill="#e0e0e0">QUORVANE</text></svg>`;
export const LOGO_URL = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
