// The pairing address's fragment: #t=TOKEN&q=QUALITY, later members (fp) allowed. The token
// travels only there, so no request line ever carries it.

export function parseFragment(hash) {
  const text = (hash ?? '').replace(/^#/, '');
  const members = new URLSearchParams(text);
  const token = members.get('t') ?? '';
  return {
    token: token.length >= 12 ? token : null,
    quality: members.get('q'),
    fingerprint: members.get('fp'),
  };
}

// Reads the fragment once and takes it out of the address bar and the history, so the token is
// neither kept nor shared with the address.
export function takePairingFromAddress(location, history) {
  const pairing = parseFragment(location.hash);
  if (location.hash) history.replaceState(null, '', location.pathname + location.search);
  return pairing;
}
