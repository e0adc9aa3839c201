// Stands in for a phone's camera in a page the benchmark drives: getUserMedia's video becomes a
// canvas that is painted at the asked size and rate, each picture carrying its capture time in
// its top 16 rows as our sender stamps it (50 cells 16 pixels wide: the first white, the last
// black, 48 bits of microseconds between them, most significant first). The time is
// performance.now() moved onto the receiver's g_get_monotonic_time() clock by the offset the
// benchmark measures and hands in with tessaronBenchSetClock(); until then pictures carry no stamp.
// Sound, when asked for, is the browser's own fake microphone. The page's peer connections are
// kept so the benchmark can read what the sender did (tessaronBenchSentVideo). Injected before any of the page's
// scripts run (Page.addScriptToEvaluateOnNewDocument); the page itself is left as it ships.
(() => {
  'use strict';
  const cells = 50;
  const bits = 48;
  let offsetUs = null;
  window.tessaronBenchNow = () => performance.now();
  window.tessaronBenchSetClock = (us) => {
    offsetUs = us;
  };

  // A constraint as a number: exact, then ideal, then max, then a bare number.
  const wanted = (constraint, fallback) => {
    if (typeof constraint === 'number') return constraint;
    if (constraint && typeof constraint === 'object') {
      return constraint.exact ?? constraint.ideal ?? constraint.max ?? fallback;
    }
    return fallback;
  };

  function stampedVideo(constraints) {
    const width = wanted(constraints.width, 1280);
    const height = wanted(constraints.height, 720);
    const fps = wanted(constraints.frameRate, 30);
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d', {alpha: false});
    // Frames only when asked: the capture time is the moment the picture is handed over.
    const stream = canvas.captureStream(0);
    const track = stream.getVideoTracks()[0];
    const interval = 1000 / fps;
    let due = performance.now();
    let frame = 0;
    const paint = () => {
      if (track.readyState === 'ended') return;
      // Something that moves, so the encoder has real work: a bar sweeping over a grey field.
      context.fillStyle = '#505860';
      context.fillRect(0, 0, width, height);
      context.fillStyle = '#d08030';
      context.fillRect((frame * 8) % width, 16, width / 8, height - 16);
      const now = performance.now();
      if (offsetUs !== null) {
        const time = Math.round(now * 1000 + offsetUs);
        for (let cell = 0; cell < cells; ++cell) {
          const on = cell === 0 ? true : cell === cells - 1 ? false : Math.floor(time / 2 ** (bits - cell)) % 2 === 1;
          context.fillStyle = on ? '#ffffff' : '#000000';
          context.fillRect(cell * 16, 0, 16, 16);
        }
      }
      track.requestFrame();
      ++frame;
      due += interval;
      // A late timer does not bunch pictures up: the next one is due one interval on.
      if (due < now) due = now + interval;
      setTimeout(paint, due - performance.now());
    };
    paint();
    return track;
  }

  // The page's peers, for the sender's own figures (getStats) at the end of a run.
  const peers = [];
  const RealPeerConnection = window.RTCPeerConnection;
  window.RTCPeerConnection = function RTCPeerConnection(...args) {
    const peer = new RealPeerConnection(...args);
    peers.push(peer);
    return peer;
  };
  window.RTCPeerConnection.prototype = RealPeerConnection.prototype;
  Object.setPrototypeOf(window.RTCPeerConnection, RealPeerConnection);
  // Totals of the video the page has sent: frames encoded, seconds encoding, seconds packets waited
  // in the pacer, packets, bytes, and the encoder's name.
  window.tessaronBenchSentVideo = async () => {
    const sent = {framesEncoded: 0, totalEncodeTime: 0, totalPacketSendDelay: 0, packetsSent: 0, bytesSent: 0, encoder: ''};
    for (const peer of peers) {
      (await peer.getStats()).forEach((s) => {
        if (s.type !== 'outbound-rtp' || s.kind !== 'video') return;
        sent.framesEncoded += s.framesEncoded ?? 0;
        sent.totalEncodeTime += s.totalEncodeTime ?? 0;
        sent.totalPacketSendDelay += s.totalPacketSendDelay ?? 0;
        sent.packetsSent += s.packetsSent ?? 0;
        sent.bytesSent += s.bytesSent ?? 0;
        sent.encoder = s.encoderImplementation ?? sent.encoder;
      });
    }
    return sent;
  };

  const realGetUserMedia = MediaDevices.prototype.getUserMedia;
  MediaDevices.prototype.getUserMedia = async function getUserMedia(constraints = {}) {
    const tracks = [];
    if (constraints.audio) {
      const sound = await realGetUserMedia.call(this, {audio: constraints.audio});
      tracks.push(...sound.getAudioTracks());
    }
    if (constraints.video) tracks.push(stampedVideo(constraints.video === true ? {} : constraints.video));
    return new MediaStream(tracks);
  };
})();
