import packageInfo from '../../package.json';

// Components of the Linux build: the program links these libraries.
export const NATIVE_COMPONENTS = [
  { name: 'nlohmann/json', category: 'core', description: 'JSON for Modern C++', license: 'MIT', url: 'https://github.com/nlohmann/json', licenseText: 'MIT License. Copyright (c) 2013-2022 Niels Lohmann.', platforms: { linux: ['app'] } },
  { name: 'RtMidi', category: 'backend', description: 'MIDI input and output (ALSA)', license: 'MIT', url: 'https://github.com/thestk/rtmidi', licenseText: 'RtMidi: realtime MIDI i/o C++ classes. Copyright (c) 2003-2021 Gary P. Scavone. MIT-style licence.', platforms: { linux: ['app'] } },
  { name: 'GNU C++ Library (libstdc++)', category: 'core', description: 'C++ standard library', license: 'GPL-3.0-with-GCC-exception', url: 'https://gcc.gnu.org/onlinedocs/libstdc++/', licenseText: 'GPL-3.0 with the GCC Runtime Library Exception, which allows linking into programs under any licence.', platforms: { linux: ['app'] } },
];

export const FORMAT_NAMES = { vst3: 'VST3', aax: 'AAX', au: 'AU', clap: 'CLAP', app: 'Standalone' };
export const SYSTEM_NAMES = { windows: 'Windows', macos: 'macOS', linux: 'Linux' };

export function usedIn(platforms) {
  return Object.entries(platforms ?? {})
    .map(([sys, formats]) => `${SYSTEM_NAMES[sys] ?? sys}: ${formats.map((f) => FORMAT_NAMES[f] ?? f).join(', ')}`)
    .join('; ');
}

// "name@version" taken apart at the last at sign.
export function splitPackage(key) {
  const at = key.lastIndexOf('@');
  return at > 0 ? [key.slice(0, at), key.slice(at + 1)] : [key, ''];
}

// The vendor's name, contact address and web address, as the build sets them
// for every deliverable (empty in the unit tests, which build no page).
// eslint-disable-next-line no-undef
export const VENDOR = __QRVN_VENDOR__;
// The header's caption, which opens the About dialog (the same in every language).
export const VENDOR_CAPTION = `by ${VENDOR.name}`;

// The build's version is package.json's, which a native test holds to the
// version the build files set.
export const PRODUCT_VERSION = packageInfo.version;

const versionParts = (text) => {
  const m = /^(\d+)(?:\.(\d+))?(?:\.(\d+))?/.exec(String(text ?? '').trim());
  return m ? [Number(m[1]), Number(m[2] ?? 0), Number(m[3] ?? 0)] : [0, 0, 0];
};
export function isNewer(latest, current = PRODUCT_VERSION) {
  const a = versionParts(latest);
  const b = versionParts(current);
  for (let i = 0; i < 3; ++i) if (a[i] !== b[i]) return a[i] > b[i];
  return false;
}
