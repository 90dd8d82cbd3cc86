import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { viteSingleFile } from 'vite-plugin-singlefile';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// The licences of the packages the page bundles, read from node_modules at build time:
// every package the lock file lists as a runtime (non-dev) dependency.
function collectLicenses() {
  const lock = JSON.parse(readFileSync(join(here, 'package-lock.json'), 'utf8'));
  const out = {};
  for (const [path, info] of Object.entries(lock.packages ?? {})) {
    if (!path.startsWith('node_modules/') || info.dev || info.optional) continue;
    const dir = join(here, path);
    if (!existsSync(join(dir, 'package.json'))) continue;
    const pkg = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'));
    const licenseFile = readdirSync(dir).find((f) => /^(licen[cs]e|copying)(\.|$)/i.test(f));
    const repo = typeof pkg.repository === 'string' ? pkg.repository : pkg.repository?.url;
    const author = typeof pkg.author === 'string' ? pkg.author : pkg.author?.name;
    out[`${pkg.name}@${pkg.version}`] = {
      licenses: pkg.license ?? 'UNKNOWN',
      repository: repo ? repo.replace(/^git\+/, '').replace(/\.git$/, '') : undefined,
      publisher: author ?? '',
      licenseText: licenseFile ? readFileSync(join(dir, licenseFile), 'utf8') : '',
    };
  }
  return out;
}

function licensesPlugin() {
  const id = 'virtual:qrvn-licenses';
  return {
    name: 'qrvn-licenses',
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load: (loaded) => (loaded === `\0${id}` ? `export default ${JSON.stringify(collectLicenses())};` : null),
  };
}

export default defineConfig({
  plugins: [react(), licensesPlugin(), viteSingleFile()],
  build: {
    outDir: process.env.QRVN_PAGE_OUT || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 100000000,
    chunkSizeWarningLimit: 4000,
    reportCompressedSize: false,
  },
  test: {
    include: ['tests/unit/**/*.test.js'],
    environment: 'node',
  },
});
