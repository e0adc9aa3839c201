// The receiver's signalling socket and its messages: one JSON object per text frame, members in
// the protocol's order, the same checks as the program's own codec.

export function socketUrl(location, token) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/ws?token=${encodeURIComponent(token)}`;
}

export const encode = {
  answer: (sdp, quality) => JSON.stringify({type: 'answer', sdp, quality}),
  quality: (quality) => JSON.stringify({type: 'quality', quality}),
  orientation: (orientation) => JSON.stringify({type: 'orientation', orientation}),
  // Null for the end of gathering (no candidate, or an empty line), which is not signalled.
  candidate(candidate) {
    if (!candidate || !candidate.candidate) return null;
    return JSON.stringify({
      type: 'candidate',
      candidate: candidate.candidate,
      mid: candidate.sdpMid ?? null,
      lineIndex: candidate.sdpMLineIndex ?? null,
    });
  },
};

const knownTypes = new Set(['offer', 'answer', 'candidate', 'quality', 'request_quality', 'orientation', 'resume']);

function textOrNull(value) {
  return typeof value === 'string' || value === null || value === undefined;
}

function lineIndexOrNull(value) {
  return value === null || value === undefined || (Number.isInteger(value) && value >= 0 && value <= 65535);
}

// A message {type, …}, or {rejected: why} for what the session skips.
export function decode(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return {rejected: 'notJson'};
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return {rejected: 'notAnObject'};
  const {type} = value;
  if (typeof type !== 'string' || !knownTypes.has(type)) return {rejected: 'notAMessage'};
  switch (type) {
    case 'offer':
    case 'answer':
      if (typeof value.sdp !== 'string') return {rejected: 'missingDescription'};
      return typeof value.quality === 'string' ? {type, sdp: value.sdp, quality: value.quality} : {type, sdp: value.sdp};
    case 'candidate':
      if (typeof value.candidate !== 'string') return {rejected: 'unusableMember'};
      if (!textOrNull(value.mid) || !lineIndexOrNull(value.lineIndex)) return {rejected: 'mistypedMember'};
      return {type, candidate: value.candidate, mid: value.mid ?? null, lineIndex: value.lineIndex ?? null};
    case 'quality':
    case 'request_quality':
      if (typeof value.quality !== 'string') return {rejected: 'unusableMember'};
      return {type, quality: value.quality};
    case 'orientation':
      if (typeof value.orientation !== 'string') return {rejected: 'unusableMember'};
      return {type, orientation: value.orientation};
    case 'resume':
      if (typeof value.token !== 'string' || value.token === '') return {rejected: 'unusableMember'};
      return {type, token: value.token};
  }
  return {rejected: 'notAMessage'};
}

export class SignalingError extends Error {}

// Larger text frames are dropped, as the receiver drops them.
const largestMessage = 256 * 1024;

// One socket to the receiver. connect() settles when it is open, or fails with a sentence; after
// that, onMessage gets every decoded message and onClosed is called once when it ends, with lost
// true when the receiver did not close it on purpose (no close frame of 1000 or 1001: its network
// or its process went away).
export class SignalingChannel {
  #socket = null;
  #closedByUs = false;

  constructor({WebSocketClass = globalThis.WebSocket, onMessage = () => {}, onClosed = () => {}, log = () => {}} = {}) {
    this.WebSocketClass = WebSocketClass;
    this.onMessage = onMessage;
    this.onClosed = onClosed;
    this.log = log;
  }

  connect(url, timeoutMs = 8000) {
    return new Promise((resolve, reject) => {
      const socket = new this.WebSocketClass(url);
      this.#socket = socket;
      let opened = false;
      const timer = setTimeout(() => {
        if (opened) return;
        socket.onclose = null;
        socket.close();
        reject(new SignalingError('The receiver did not respond.'));
      }, timeoutMs);
      socket.onopen = () => {
        opened = true;
        clearTimeout(timer);
        resolve();
      };
      socket.onmessage = (event) => {
        if (typeof event.data !== 'string') return;
        if (event.data.length > largestMessage) {
          this.log('A signalling message over 256 KiB was dropped.');
          return;
        }
        const message = decode(event.data);
        if (message.rejected) {
          this.log(`A signalling message was skipped: ${message.rejected}.`);
          return;
        }
        this.onMessage(message);
      };
      // A refused upgrade (401) reaches a page only as a socket closed before it opened.
      socket.onclose = (event) => {
        clearTimeout(timer);
        this.#socket = null;
        if (!opened) {
          reject(new SignalingError('The receiver refused the connection.'));
        } else if (!this.#closedByUs) {
          this.onClosed({lost: event?.code !== 1000 && event?.code !== 1001});
        }
      };
    });
  }

  get isOpen() {
    return this.#socket !== null && this.#socket.readyState === 1;
  }

  // Dropped without an error when the socket is not open.
  send(text) {
    if (text !== null && this.isOpen) this.#socket.send(text);
  }

  close() {
    this.#closedByUs = true;
    const socket = this.#socket;
    this.#socket = null;
    if (socket) socket.close(1000);
  }
}
