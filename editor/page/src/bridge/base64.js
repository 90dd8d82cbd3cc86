// Standard base64 (RFC 4648 alphabet, "=" fill) of bytes, and UTF-8 helpers.
const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: true });

export function bytesToBase64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(s);
}

// Throws on text that is not base64, so a broken message is dropped whole.
export function base64ToBytes(text) {
  if (typeof text !== 'string') throw new Error('base64 payload is not text');
  if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) throw new Error('malformed base64');
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; ++i) out[i] = bin.charCodeAt(i);
  return out;
}

export const utf8Encode = (text) => encoder.encode(String(text));
export const utf8Decode = (bytes) => decoder.decode(bytes);
export const textToBase64 = (text) => bytesToBase64(utf8Encode(text));
export const base64ToText = (b64) => utf8Decode(base64ToBytes(b64));
