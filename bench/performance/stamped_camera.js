// Stands in for a phone's camera in a page the benchmark drives: getUserMedia's video becomes a
// canvas that is painted at the asked size and rate, each picture carrying its capture time in
// its top 16 rows as our sender stamps it (50 cells 16 pixels wide: the first white, the last
// black, 48 bits of microseconds between them, most significant first). The time is
// performance.now() moved onto the receiver's g_get_monotonic_time() clock by the offset the
// benchmark measures and hands in with tessaronBenchSetClock(); until then pictures carry no stamp.
// Sound, when asked for, is the browser's own fake microphone. Injected before any of the page's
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
