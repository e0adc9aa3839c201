import {test} from 'node:test';
import assert from 'node:assert/strict';

import {CameraSession, preferredCodecs} from '../../web/camera/session.js';

globalThis.MediaStream ??= class {
  constructor(tracks) { this.tracks = tracks; }
};

const codec = (mimeType, sdpFmtpLine = '') => ({mimeType, clockRate: 90000, sdpFmtpLine});

test('H.264 leads, VP8 follows, the rest keep their order after them', () => {
  const offered = [codec('video/VP9'), codec('video/rtx'), codec('video/VP8'), codec('video/AV1'),
                   codec('video/H264', 'profile-level-id=42e01f'), codec('video/red'), codec('video/H264', 'profile-level-id=640c1f')];
  assert.deepEqual(preferredCodecs(offered).map((c) => `${c.mimeType} ${c.sdpFmtpLine}`.trim()), [
    'video/H264 profile-level-id=42e01f', 'video/H264 profile-level-id=640c1f', 'video/VP8',
    'video/VP9', 'video/rtx', 'video/AV1', 'video/red',
  ]);
  assert.deepEqual(preferredCodecs([codec('video/vp8'), codec('video/h264')]).map((c) => c.mimeType), ['video/h264', 'video/vp8']);
});

// The parts of RTCPeerConnection the session uses, recording what it is asked to do. Applying the
// remote offer makes one transceiver per m-line, as a browser does.
class FakePeer {
  static last = null;
  constructor(configuration) {
    this.configuration = configuration;
    this.transceivers = [];
    this.added = [];
    this.log = [];
    this.remoteDescription = null;
    this.localDescription = null;
    this.connectionState = 'new';
    this.closed = false;
    FakePeer.last = this;
  }
  async setRemoteDescription(description) {
    this.log.push(`remote ${description.type}`);
    this.remoteDescription = description;
    if (description.type !== 'offer') return;
    description.sdp.match(/^m=\w+/gm).forEach((line, index) => {
      if (this.transceivers[index]) return;
      const kind = line.slice(2);
      const sender = {track: null, streams: null,
                      replaceTrack: async (track) => { sender.track = track; },
                      setStreams: (...streams) => { sender.streams = streams; }};
      this.transceivers.push({mid: String(this.transceivers.length), direction: 'recvonly', receiver: {track: {kind}}, sender,
                              preferences: null, setCodecPreferences(codecs) { this.preferences = codecs; }});
    });
  }
  getTransceivers() { return this.transceivers; }
  getSenders() { return this.transceivers.map((t) => t.sender); }
  async createAnswer() { return {type: 'answer', sdp: `answer ${this.transceivers.map((t) => t.direction).join(' ')}`}; }
  async createOffer() { return {type: 'offer', sdp: 'phone offer'}; }
  async setLocalDescription(description) {
    this.log.push(`local ${description.type}`);
    this.localDescription = description;
  }
  async addIceCandidate(init) {
    this.log.push(`candidate ${init.candidate}`);
    this.added.push(init);
  }
  close() { this.closed = true; }
}

const offerSdp = 'v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=recvonly\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=recvonly\r\n';
const videoCodecs = {codecs: [codec('video/VP8'), codec('video/H264')]};

function session(events = {}) {
  return new CameraSession({
    RTCPeerConnectionClass: FakePeer,
    codecCapabilities: (kind) => (kind === 'video' ? videoCodecs : null),
    onCandidate: (candidate) => (events.candidates ??= []).push(candidate),
    onConnectionState: (state) => (events.states ??= []).push(state),
  });
}

const videoTrack = {kind: 'video', id: 'camera'};
const audioTrack = {kind: 'audio', id: 'microphone'};

test('the answer sends the phone\'s tracks on the receiver\'s transceivers, H.264 first', async () => {
  const camera = session();
  const peer = FakePeer.last;
  assert.deepEqual(peer.configuration, {iceServers: []});
  const answer = await camera.acceptOffer(offerSdp, [videoTrack, audioTrack]);
  assert.equal(answer, 'answer sendonly sendonly');
  const [video, audio] = peer.transceivers;
  assert.equal(peer.transceivers.length, 2, 'no transceiver of its own');
  assert.equal(video.sender.track, videoTrack);
  assert.equal(audio.sender.track, audioTrack);
  assert.equal(video.sender.streams[0], audio.sender.streams[0], 'one stream for both tracks');
  assert.deepEqual(video.preferences.map((c) => c.mimeType), ['video/H264', 'video/VP8']);
  assert.equal(audio.preferences, null);
});

test('without a microphone the audio line is answered inactive', async () => {
  const camera = session();
  assert.equal(await camera.acceptOffer(offerSdp, [videoTrack, null]), 'answer sendonly inactive');
  assert.equal(FakePeer.last.transceivers[1].sender.track, null);
});

test('the receiver\'s early candidates wait for its description, then go in order', async () => {
  const camera = session();
  const peer = FakePeer.last;
  await camera.addRemoteCandidate({candidate: 'early-1', mid: '0', lineIndex: 0});
  await camera.addRemoteCandidate({candidate: 'early-2', mid: null, lineIndex: 1});
  assert.deepEqual(peer.added, []);
  await camera.acceptOffer(offerSdp, [videoTrack, audioTrack]);
  await camera.addRemoteCandidate({candidate: 'late', mid: '1', lineIndex: 1});
  assert.deepEqual(peer.log, ['remote offer', 'local answer', 'candidate early-1', 'candidate early-2', 'candidate late']);
  assert.deepEqual(peer.added[1], {candidate: 'early-2', sdpMid: null, sdpMLineIndex: 1});
});

test('the early-candidate queue keeps the newest hundred', async () => {
  const camera = session();
  for (let i = 0; i < 101; ++i) await camera.addRemoteCandidate({candidate: `c${i}`, mid: '0', lineIndex: 0});
  await camera.acceptOffer(offerSdp, [videoTrack, audioTrack]);
  const added = FakePeer.last.added.map((init) => init.candidate);
  assert.equal(added.length, 100);
  assert.equal(added[0], 'c1');
  assert.equal(added[99], 'c100');
});

test('a new camera track replaces the running one without a new offer', async () => {
  const events = {};
  const camera = session(events);
  const peer = FakePeer.last;
  await camera.acceptOffer(offerSdp, [videoTrack, audioTrack]);
  const reopened = {kind: 'video', id: 'camera at 720p'};
  await camera.replaceTrack(reopened);
  assert.equal(peer.transceivers[0].sender.track, reopened);
  assert.equal(peer.transceivers[1].sender.track, audioTrack);
  assert.ok(!peer.log.includes('local offer'));
  peer.onicecandidate({candidate: {candidate: 'candidate:1'}});
  peer.connectionState = 'connected';
  peer.onconnectionstatechange();
  assert.deepEqual(events, {candidates: [{candidate: 'candidate:1'}], states: ['connected']});
  camera.close();
  assert.ok(peer.closed);
});
