// The camera over the USB cable: the page opened at http://localhost (which the phone reaches
// through adb's reverse tunnel) encodes with WebCodecs and sends the USB video protocol's frames
// as binary socket messages, which the computer relays to its USB video receiver. adb carries TCP
// only, so WebRTC's UDP has no way through the cable.

import {
  FrameReader,
  FrameType,
  ProtocolError,
  encodeControl,
  encodeFrame,
  encodeHello,
  h264Codec,
  rotationForMode,
  videoFlags,
} from './usb_frames.js';

export function overCable(location) {
  return location.protocol === 'http:' && location.hostname === 'localhost';
}

export class CableError extends Error {}
export class UnsupportedBrowserError extends CableError {}

// The receiver asks for a key frame when it needs one; this one every 2 seconds lets a decoder
// that lost its place recover on its own.
const keyFrameIntervalUs = 1_500_000;
const pingIntervalMs = 1000;
// Frames wait in the encoder or the socket no longer than this allows: a late picture is dropped,
// never queued behind the next.
const largestEncoderQueue = 2;
const largestSocketBacklog = 2 * 1024 * 1024;

function bitrateFor(width, height, frameRate) {
  return Math.round(width * height * frameRate * 0.13);
}

export function cableSupported(scope = globalThis) {
  return typeof scope.VideoEncoder === 'function' && typeof scope.MediaStreamTrackProcessor === 'function';
}

// The same shape as the signalling channel and the WebRTC session together, so the page drives
// either: connect(), send() of its signalling texts, replaceTrack(), close(). media() gives the
// open tracks and the profiles the camera can do when the hello is written.
export class UsbCameraLink {
  #socket = null;
  #reader = new FrameReader();
  #closedByUs = false;
  #open = false;
  #pinger = null;
  #byeMessage = null;
  #video = {generation: 0, reader: null, encoder: null, width: 0, height: 0, keyWanted: true, lastKeyUs: -Infinity};
  #audio = {generation: 0, reader: null, encoder: null};
  #live = false;

  constructor({token, media, onMessage = () => {}, onClosed = () => {}, onConnectionState = () => {}, log = () => {}}) {
    this.token = token;
    this.media = media;
    this.onMessage = onMessage;
    this.onClosed = onClosed;
    this.onConnectionState = onConnectionState;
    this.log = log;
  }

  connect(url, timeoutMs = 8000) {
    if (!cableSupported()) {
      return Promise.reject(new UnsupportedBrowserError('This browser cannot send video over the cable. Open the page in Chrome.'));
    }
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(url);
      socket.binaryType = 'arraybuffer';
      this.#socket = socket;
      let settled = false;
      const fail = (message) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        socket.onclose = null;
        socket.close();
        this.#socket = null;
        reject(new CableError(message));
      };
      const timer = setTimeout(() => fail('The receiver did not respond.'), timeoutMs);
      socket.onopen = () => socket.send(this.#hello());
      socket.onmessage = (event) => {
        if (typeof event.data === 'string') return;
        let frames;
        try {
          frames = this.#reader.push(event.data);
        } catch (error) {
          if (!(error instanceof ProtocolError)) throw error;
          this.log(error.message);
          if (settled) socket.close(1002);
          else fail(error.message);
          return;
        }
        for (const {type, message} of frames) {
          if (type === FrameType.welcome && !settled) {
            settled = true;
            clearTimeout(timer);
            this.#started();
            resolve();
          } else if (type === FrameType.reject) {
            fail(typeof message.message === 'string' ? message.message : 'The receiver refused the connection.');
          } else if (type === FrameType.control && settled) {
            this.#control(message);
          }
        }
      };
      // A refused upgrade (401) reaches a page only as a socket closed before it opened.
      socket.onclose = () => {
        if (!settled) {
          fail('The receiver refused the connection.');
          return;
        }
        this.#stopMedia();
        this.#socket = null;
        if (!this.#closedByUs) this.onClosed(this.#byeMessage);
      };
    });
  }

  #hello() {
    const {video, audio, profiles} = this.media();
    const settings = video?.getSettings?.() ?? {};
    const hello = {
      token: this.token,
      profiles,
      video: settings.width && settings.height
        ? {width: settings.width, height: settings.height, frameRate: Math.round(settings.frameRate ?? 30)}
        : {},
    };
    if (audio) {
      hello.audio = {sampleRate: 48000, channels: Math.min(2, Math.max(1, audio.getSettings?.().channelCount ?? 1))};
    }
    return encodeHello(hello);
  }

  #started() {
    this.#open = true;
    this.#pinger = setInterval(() => this.#sendFrame(encodeControl({type: 'ping'})), pingIntervalMs);
    const {video, audio} = this.media();
    if (video) this.#pumpVideo(video);
    if (audio) this.#pumpAudio(audio);
  }

  #control(message) {
    switch (message.type) {
      case 'requestKeyFrame':
        this.#video.keyWanted = true;
        break;
      case 'setQuality':
        if (typeof message.quality === 'string') this.onMessage({type: 'request_quality', quality: message.quality});
        break;
      case 'bye':
        if (typeof message.message === 'string') this.#byeMessage = message.message;
        break;
      default:
        break;
    }
  }

  #sendFrame(frame) {
    if (this.#socket?.readyState === 1) this.#socket.send(frame);
  }

  // ---- video ----

  #pumpVideo(track) {
    // One picture waits at most: a late one is worth less than the next.
    return this.#pump(track, this.#video, {maxBufferSize: 1}, (frame) => this.#encodeVideo(frame, track));
  }

  #encodeVideo(frame, track) {
    const state = this.#video;
    try {
      if (!state.encoder || frame.displayWidth !== state.width || frame.displayHeight !== state.height) {
        this.#configureVideo(frame.displayWidth, frame.displayHeight, track.getSettings?.().frameRate ?? 30);
      }
      if (state.encoder.encodeQueueSize > largestEncoderQueue || this.#socket.bufferedAmount > largestSocketBacklog) {
        state.keyWanted = true;
        return;
      }
      const key = state.keyWanted || frame.timestamp - state.lastKeyUs >= keyFrameIntervalUs;
      if (key) {
        state.keyWanted = false;
        state.lastKeyUs = frame.timestamp;
      }
      state.encoder.encode(frame, {keyFrame: key});
    } catch (error) {
      this.log(`A picture could not be encoded: ${error.message}`);
      state.encoder = null;
    } finally {
      frame.close();
    }
  }

  // A new size (the phone turned, another quality) starts a new stream with a key frame and its
  // parameter sets, from which the receiver learns the size.
  #configureVideo(width, height, frameRate) {
    const state = this.#video;
    if (state.encoder && state.encoder.state !== 'closed') state.encoder.close();
    const rate = Math.max(1, Math.round(frameRate));
    state.encoder = new VideoEncoder({
      output: (chunk) => this.#sendVideo(chunk),
      error: (error) => {
        this.log(`The video encoder failed: ${error.message}`);
        state.encoder = null;
      },
    });
    state.encoder.configure({
      codec: h264Codec(width, height, rate),
      width,
      height,
      framerate: rate,
      bitrate: bitrateFor(width, height, rate),
      latencyMode: 'realtime',
      avc: {format: 'annexb'},
    });
    state.width = width;
    state.height = height;
    state.keyWanted = true;
  }

  #sendVideo(chunk) {
    const data = new Uint8Array(chunk.byteLength);
    chunk.copyTo(data);
    this.#sendFrame(encodeFrame(FrameType.video, data, {flags: videoFlags(data), timestamp: chunk.timestamp}));
    if (!this.#live) {
      this.#live = true;
      this.onConnectionState('connected');
    }
  }

  // ---- audio ----

  #pumpAudio(track) {
    return this.#pump(track, this.#audio, {}, (data) => {
      try {
        this.#encodeAudio(data);
      } finally {
        data.close();
      }
    });
  }

  // Reads a track for as long as the link and this generation of the track last; each frame read
  // goes to handle, which closes it, or is closed here when the reading is over.
  async #pump(track, state, options, handle) {
    const generation = ++state.generation;
    const reader = new MediaStreamTrackProcessor({track, ...options}).readable.getReader();
    state.reader = reader;
    while (this.#open && generation === state.generation) {
      let result;
      try {
        result = await reader.read();
      } catch {
        break;
      }
      if (result.done) break;
      if (generation !== state.generation || !this.#open) {
        result.value.close();
        break;
      }
      handle(result.value);
    }
  }

  #encodeAudio(data) {
    const state = this.#audio;
    if (!state.encoder) {
      state.encoder = new AudioEncoder({
        output: (chunk) => {
          const packet = new Uint8Array(chunk.byteLength);
          chunk.copyTo(packet);
          this.#sendFrame(encodeFrame(FrameType.audio, packet, {timestamp: chunk.timestamp}));
        },
        // Sound that cannot be encoded is dropped; it never ends the video.
        error: (error) => this.log(`The audio encoder failed: ${error.message}`),
      });
      state.encoder.configure({codec: 'opus', sampleRate: data.sampleRate, numberOfChannels: data.numberOfChannels, bitrate: 64000});
    }
    if (state.encoder.state === 'configured') state.encoder.encode(data);
  }

  // ---- what the page calls ----

  // The page's signalling texts: the orientation correction has a meaning here, the rest (offers,
  // the quality reached) does not: the receiver learns the size from the stream.
  send(text) {
    if (text === null) return;
    const message = JSON.parse(text);
    if (message.type === 'orientation') {
      this.#sendFrame(encodeControl({type: 'sourceRotation', rotation: rotationForMode(message.orientation)}));
    }
  }

  async replaceTrack(track) {
    if (!this.#open) return;
    const state = track.kind === 'video' ? this.#video : this.#audio;
    state.generation++;
    state.reader?.cancel().catch(() => {});
    if (track.kind === 'video') this.#pumpVideo(track);
    else this.#pumpAudio(track);
  }

  #stopMedia() {
    this.#open = false;
    clearInterval(this.#pinger);
    for (const state of [this.#video, this.#audio]) {
      state.generation++;
      state.reader?.cancel().catch(() => {});
      state.reader = null;
      if (state.encoder && state.encoder.state !== 'closed') state.encoder.close();
      state.encoder = null;
    }
  }

  close() {
    this.#closedByUs = true;
    this.#stopMedia();
    const socket = this.#socket;
    this.#socket = null;
    if (socket) {
      if (socket.readyState === 1) socket.send(encodeControl({type: 'bye', message: 'The phone stopped the camera.'}));
      socket.close(1000);
    }
  }
}
