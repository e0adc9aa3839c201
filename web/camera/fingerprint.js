// The receiver's certificate as its code names it (fp: SHA-256, URL-safe Base64 without padding)
// against the DTLS fingerprints of its offer. Whoever could rewrite the signalling could put their
// own certificate in the offer; with fp the page streams only to the computer whose code it read.

function bytesOfFingerprint(fp) {
  if (typeof fp !== 'string' || !/^[A-Za-z0-9_-]{43}$/.test(fp)) return null;
  const binary = atob(fp.replace(/-/g, '+').replace(/_/g, '/') + '=');
  return Array.from(binary, (c) => c.charCodeAt(0));
}

function bytesOfHex(text) {
  if (!/^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){31}$/.test(text)) return null;
  return text.split(':').map((pair) => parseInt(pair, 16));
}

// True when the offer names at least one DTLS fingerprint and every one is SHA-256 and fp's.
export function offerProvesFingerprint(sdp, fp) {
  const expected = bytesOfFingerprint(fp);
  if (!expected) return false;
  let seen = false;
  for (const line of String(sdp).split(/\r?\n/)) {
    if (!line.startsWith('a=fingerprint:')) continue;
    const [hash, value, ...rest] = line.slice('a=fingerprint:'.length).trim().split(/\s+/);
    if (rest.length || hash?.toLowerCase() !== 'sha-256') return false;
    const named = bytesOfHex(value ?? '');
    if (!named || named.some((byte, i) => byte !== expected[i])) return false;
    seen = true;
  }
  return seen;
}
