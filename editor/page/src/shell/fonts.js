// The two page fonts, inlined as WOFF2 data in the page's own style sheet.
import jost400 from '@fontsource/jost/files/jost-latin-400-normal.woff2';
import jost600 from '@fontsource/jost/files/jost-latin-600-normal.woff2';
import mono400 from '@fontsource/red-hat-mono/files/red-hat-mono-latin-400-normal.woff2';

export function installFonts() {
  const face = (family, url, weight) =>
    `@font-face{font-family:"${family}";font-style:normal;font-display:swap;font-weight:${weight};src:url(${url}) format("woff2");}`;
  const style = document.createElement('style');
  style.textContent = face('Jost', jost400, 400) + face('Jost', jost600, 600) + face('Red Hat Mono', mono400, 400);
  document.head.appendChild(style);
}
