// The wordmark, drawn as SVG so it scales with the header. It is part of the
// page itself, not an image: an SVG loaded as an image cannot use the page's
// fonts, and in a fallback font the name no longer fits its width.
export function Logo() {
  return (
    <svg width="124" height="19" viewBox="0 0 124 19" role="img" aria-label="Quorvane" data-testid="logo">
      <rect x="0" y="2" width="15" height="15" rx="3" fill="#d82332" />
      <circle cx="7.5" cy="9.5" r="4" fill="none" stroke="#fff" strokeWidth="2" />
      <text x="20" y="15" fontFamily="Jost, Arial, sans-serif" fontSize="15" fontWeight="600" letterSpacing="2" fill="#e0e0e0">
        QUORVANE
      </text>
    </svg>
  );
}
