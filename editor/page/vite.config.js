import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { viteSingleFile } from 'vite-plugin-singlefile';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { createHash } from 'node:crypto';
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

// The packages the page's bundle holds, by the modules the bundler took in
// (scripts, style sheets and the fonts they bring): each with its licence
// and its notice, written beside the page as page-licenses.json for the
// package's copyright file, so the notices travel with the bundle.
function bundledLicensesPlugin() {
  const packageOf = (id) => {
    const at = id.lastIndexOf('/node_modules/');
    if (at < 0) return null;
    const parts = id.slice(at + '/node_modules/'.length).split('/');
    return parts[0].startsWith('@') ? `${parts[0]}/${parts[1]}` : parts[0];
  };
  return {
    name: 'qrvn-bundled-licenses',
    generateBundle() {
      const names = new Set();
      for (const id of this.getModuleIds()) {
        const name = packageOf(id.replace(/^\0/, '').split('?')[0]);
        if (name) names.add(name);
      }
      const out = [];
      for (const name of [...names].sort()) {
        const dir = join(here, 'node_modules', name);
        const pkg = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'));
        const licenseFile = readdirSync(dir).find((f) => /^(licen[cs]e|copying)(\.|$)/i.test(f));
        const repo = typeof pkg.repository === 'string' ? pkg.repository : pkg.repository?.url;
        const author = typeof pkg.author === 'string' ? pkg.author : pkg.author?.name;
        out.push({
          name: pkg.name,
          version: pkg.version,
          license: typeof pkg.license === 'string' ? pkg.license : 'UNKNOWN',
          repository: repo ? repo.replace(/^git\+/, '').replace(/\.git$/, '') : '',
          author: author ?? '',
          licenseText: licenseFile ? readFileSync(join(dir, licenseFile), 'utf8') : '',
        });
      }
      this.emitFile({ type: 'asset', fileName: 'page-licenses.json', source: `${JSON.stringify(out, null, 1)}\n` });
    },
  };
}

// The plug-in's parameter rows and effect knobs, which the page is built
// from: the JSON file QRVN_PAGE_TABLES names (the CMake build writes it with
// quorvane-page-tables; the page's unit tests get the plug-in's own copy).
function pageTablesPlugin() {
  const id = 'virtual:qrvn-page-tables';
  return {
    name: 'qrvn-page-tables',
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load(loaded) {
      if (loaded !== `\0${id}`) return null;
      const file = process.env.QRVN_PAGE_TABLES ?? '';
      if (file === '' || !existsSync(file)) {
        this.error(`QRVN_PAGE_TABLES names no file ('${file}'): build the page through CMake, which writes it`);
      }
      this.addWatchFile(file);
      return `export default ${JSON.stringify(JSON.parse(readFileSync(file, 'utf8')))};`;
    },
  };
}

// The page's Content-Security-Policy, as a meta tag of the built single file:
// only its own inline scripts (by their hashes, so nothing injected runs),
// inline styles, data: fonts and images, and no network at all, except the
// maker's web service when the build names one for the update check.
function contentSecurityPolicy() {
  const serviceBase = process.env.VITE_QRVN_SERVICE_BASE ?? '';
  return {
    name: 'qrvn-csp',
    enforce: 'post',
    generateBundle: {
      order: 'post',
      handler(_options, bundle) {
        for (const file of Object.values(bundle)) {
          if (file.type !== 'asset' || !file.fileName.endsWith('.html')) continue;
          let html = String(file.source);
          const hashes = [];
          for (const m of html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)) {
            hashes.push(`'sha256-${createHash('sha256').update(m[1], 'utf8').digest('base64')}'`);
          }
          const policy = [
            "default-src 'none'",
            `script-src ${hashes.join(' ')}`,
            "style-src 'unsafe-inline'",
            'img-src data: blob:',
            'font-src data:',
            `connect-src ${serviceBase ? new URL(serviceBase).origin : "'none'"}`,
            "base-uri 'none'",
            "form-action 'none'",
          ].join('; ');
          const meta = `<meta http-equiv="Content-Security-Policy" content="${policy}">`;
          if (!/<meta charset="utf-8">/i.test(html)) this.error('qrvn-csp: no charset meta to place the policy after');
          file.source = html.replace(/<meta charset="utf-8">/i, (m) => `${m}\n${meta}`);
        }
      },
    },
  };
}

// The vendor's name, contact and web addresses, which the CMake build sets
// once for every deliverable and hands to the page's build.
function vendor(command) {
  const info = { name: process.env.QRVN_VENDOR ?? '', email: process.env.QRVN_VENDOR_EMAIL ?? '', url: process.env.QRVN_VENDOR_URL ?? '' };
  if (command === 'build' && (!info.name || !info.email || !info.url)) {
    throw new Error('QRVN_VENDOR, QRVN_VENDOR_EMAIL and QRVN_VENDOR_URL are not set: build the page through CMake, which sets them');
  }
  return info;
}

export default defineConfig(({ command }) => ({
  define: { __QRVN_VENDOR__: JSON.stringify(vendor(command)) },
  plugins: [react(), licensesPlugin(), pageTablesPlugin(), viteSingleFile(), contentSecurityPolicy(), bundledLicensesPlugin()],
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
}));
