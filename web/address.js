// The addresses the page works with, from its own location: the pairing
// token in the fragment (#<32 hex digits>), the stream socket on the same
// host and port (wss: from an https page, ws: from http), and the secure
// address to offer when the page came over plain http. Pure functions.

export function tokenFrom(hash) {
  const match = /^#?([0-9a-fA-F]{32})$/.exec(String(hash ?? '').trim());
  return match ? match[1].toLowerCase() : null;
}

export function streamUrl(location, token) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/stream?token=${encodeURIComponent(token)}`;
}

export function secureAddress(location) {
  return `https://${location.host}/${location.hash ?? ''}`;
}

// The check a plain GET of the stream path makes after a failed upgrade: the
// PC answers 403 to a token it does not know.
export function tokenCheckUrl(location, token) {
  return `${location.protocol}//${location.host}/stream?token=${encodeURIComponent(token)}`;
}

// Whether the browser will grant this page the camera and encoder: a secure
// context (https, or http on loopback) that offers getUserMedia.
export function cameraAvailable(win) {
  return Boolean(win.isSecureContext && win.navigator?.mediaDevices?.getUserMedia);
}
