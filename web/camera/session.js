// The phone's side of the WebRTC link. The receiver offers receive-only video and audio; the
// phone answers, sending its tracks on the transceivers that offer made.

// H.264 first (hardware encoders on phones, and the receiver decodes it cheapest), then VP8, then
// the rest; retransmission and error-correction entries keep their places after them.
export function preferredCodecs(codecs) {
  const rank = (codec) => {
    const type = codec.mimeType.toLowerCase();
    if (type === 'video/h264') return 0;
    if (type === 'video/vp8') return 1;
    return 2;
  };
  return [...codecs].sort((a, b) => rank(a) - rank(b));
}

function preferCodecs(transceiver, capabilitiesOf) {
  if (typeof transceiver.setCodecPreferences !== 'function') return;
  const capabilities = capabilitiesOf('video');
  if (!capabilities?.codecs?.length) return;
  try {
    transceiver.setCodecPreferences(preferredCodecs(capabilities.codecs));
  } catch {
    // A browser that refuses the list keeps its own order, which still includes both codecs.
  }
}

// Kind of a transceiver made by the remote offer, before any local track is on it.
function kindOf(transceiver) {
  return transceiver.receiver?.track?.kind ?? null;
}

const largestCandidateQueue = 100;

export class CameraSession {
  #pc;
  #remoteDescriptionSet = false;
  #pendingCandidates = [];
  #stream = null;

  constructor({
    RTCPeerConnectionClass = globalThis.RTCPeerConnection,
    codecCapabilities = (kind) => globalThis.RTCRtpReceiver?.getCapabilities?.(kind),
    onCandidate = () => {},
    onConnectionState = () => {},
  } = {}) {
    this.codecCapabilities = codecCapabilities;
    // No ICE servers: the link stays on the local network.
    this.#pc = new RTCPeerConnectionClass({iceServers: []});
    this.#pc.onicecandidate = (event) => onCandidate(event.candidate);
    this.#pc.onconnectionstatechange = () => onConnectionState(this.#pc.connectionState);
  }

  get connectionState() {
    return this.#pc.connectionState;
  }

  // Applies the receiver's offer with the tracks on its transceivers, and gives the answer's SDP.
  // A kind without a local track (no microphone) is answered inactive.
  async acceptOffer(sdp, tracks) {
    this.#stream = new MediaStream(tracks.filter(Boolean));
    await this.#pc.setRemoteDescription({type: 'offer', sdp});
    for (const transceiver of this.#pc.getTransceivers()) {
      const kind = kindOf(transceiver);
      const track = tracks.find((candidate) => candidate && candidate.kind === kind);
      if (!transceiver.sender.track && track) {
        await transceiver.sender.replaceTrack(track);
        transceiver.sender.setStreams?.(this.#stream);
      }
      transceiver.direction = transceiver.sender.track ? 'sendonly' : 'inactive';
      if (kind === 'video') preferCodecs(transceiver, this.codecCapabilities);
    }
    await this.#pc.setLocalDescription(await this.#pc.createAnswer());
    await this.#descriptionApplied();
    return this.#pc.localDescription.sdp;
  }

  // The receiver's candidates wait until its description is applied; the queue keeps the newest.
  async addRemoteCandidate({candidate, mid, lineIndex}) {
    const init = {candidate, sdpMid: mid, sdpMLineIndex: lineIndex};
    if (!this.#remoteDescriptionSet) {
      if (this.#pendingCandidates.length >= largestCandidateQueue) this.#pendingCandidates.shift();
      this.#pendingCandidates.push(init);
      return;
    }
    await this.#pc.addIceCandidate(init);
  }

  async #descriptionApplied() {
    this.#remoteDescriptionSet = true;
    const queued = this.#pendingCandidates;
    this.#pendingCandidates = [];
    for (const init of queued) await this.#pc.addIceCandidate(init);
  }

  // A new camera or microphone track in place of the running one of its kind, without
  // renegotiation.
  async replaceTrack(track) {
    const sender = this.#pc.getSenders().find((candidate) => candidate.track?.kind === track.kind);
    if (sender) await sender.replaceTrack(track);
  }

  close() {
    this.#pc.onicecandidate = null;
    this.#pc.onconnectionstatechange = null;
    this.#pc.close();
  }
}
