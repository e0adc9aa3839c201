// The USB video protocol's frames as the camera page writes and reads them (docs/usb-protocol.md):
// a 16-byte big-endian header, then the payload.

export const FrameType = Object.freeze({
  hello: 0x01,
  welcome: 0x02,
  reject: 0x03,
  video: 0x10,
  audio: 0x20,
  control: 0x30,
});

export const VideoFlags = Object.freeze({keyFrame: 0x01, configuration: 0x02});

export const headerBytes = 16;

// The receiver's limits for what it sends us; anything larger is not the receiver.
const largestIncoming = {[FrameType.welcome]: 16 * 1024, [FrameType.reject]: 16 * 1024, [FrameType.control]: 16 * 1024};

// The profile ids in the order of the hello's profileMask bits.
export const profileOrder = Object.freeze(['720p30', '720p60', '1080p30', '1080p60']);

export function profileMask(ids) {
  return ids.reduce((mask, id) => {
    const bit = profileOrder.indexOf(id);
    return bit < 0 ? mask : mask | (1 << bit);
  }, 0);
}

export function encodeFrame(type, payload, {flags = 0, timestamp = 0} = {}) {
  const bytes = payload instanceof Uint8Array ? payload : new Uint8Array(payload);
  const frame = new Uint8Array(headerBytes + bytes.byteLength);
  const header = new DataView(frame.buffer);
  header.setUint8(0, type);
  header.setUint8(1, flags);
  header.setUint16(2, 0);
  header.setUint32(4, bytes.byteLength);
  header.setBigUint64(8, BigInt(Math.max(0, Math.round(timestamp))));
  frame.set(bytes, headerBytes);
  return frame;
}

const utf8 = new TextEncoder();

export function encodeJsonFrame(type, value) {
  return encodeFrame(type, utf8.encode(JSON.stringify(value)));
}

export function encodeHello({token, profiles, rotation = 0, orientation, video, audio}) {
  const hello = {protocol: 'tessaron-usb', version: 1, token, profileMask: profileMask(profiles), rotation};
  if (orientation) hello.orientation = orientation;
  hello.video = {codec: 'h264', ...video};
  if (audio) hello.audio = {codec: 'opus', ...audio};
  return encodeJsonFrame(FrameType.hello, hello);
}

export const encodeControl = (message) => encodeJsonFrame(FrameType.control, message);

// The NAL unit types of an Annex B access unit (start codes of three or four bytes).
export function nalUnitTypes(data) {
  const types = [];
  for (let i = 0; i + 3 < data.length; i++) {
    if (data[i] !== 0 || data[i + 1] !== 0) continue;
    if (data[i + 2] === 1) {
      types.push(data[i + 3] & 0x1f);
      i += 3;
    } else if (data[i + 2] === 0 && data[i + 3] === 1 && i + 4 < data.length) {
      types.push(data[i + 4] & 0x1f);
      i += 4;
    }
  }
  return types;
}

// The video flags an access unit earns by what it holds: an IDR slice, and SPS with PPS.
export function videoFlags(data) {
  const types = nalUnitTypes(data);
  let flags = 0;
  if (types.includes(5)) flags |= VideoFlags.keyFrame;
  if (types.includes(7) && types.includes(8)) flags |= VideoFlags.configuration;
  return flags;
}

export class ProtocolError extends Error {}

const utf8Decoder = new TextDecoder('utf-8', {fatal: true});

// Frames from the receiver's bytes, which arrive in chunks that need not follow frame boundaries.
export class FrameReader {
  #buffer = new Uint8Array(0);

  push(chunk) {
    const incoming = chunk instanceof Uint8Array ? chunk : new Uint8Array(chunk);
    const joined = new Uint8Array(this.#buffer.length + incoming.length);
    joined.set(this.#buffer);
    joined.set(incoming, this.#buffer.length);
    const frames = [];
    let offset = 0;
    while (joined.length - offset >= headerBytes) {
      const header = new DataView(joined.buffer, offset, headerBytes);
      const type = header.getUint8(0);
      const length = header.getUint32(4);
      const limit = largestIncoming[type];
      if (limit === undefined) throw new ProtocolError(`The receiver sent a frame of unknown type ${type}.`);
      if (length > limit) throw new ProtocolError(`The receiver sent a frame of ${length} bytes.`);
      if (joined.length - offset < headerBytes + length) break;
      const payload = joined.subarray(offset + headerBytes, offset + headerBytes + length);
      frames.push({type, message: parseObject(payload)});
      offset += headerBytes + length;
    }
    this.#buffer = joined.slice(offset);
    return frames;
  }
}

function parseObject(payload) {
  let value;
  try {
    value = JSON.parse(utf8Decoder.decode(payload));
  } catch {
    throw new ProtocolError('The receiver sent a message that is not JSON.');
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw new ProtocolError('The receiver sent a message that is not a JSON object.');
  }
  return value;
}

// The clockwise turn (degrees) the receiver applies for an orientation mode of orientation.js.
export function rotationForMode(mode) {
  const turn = ['portrait', 'landscape', 'reversePortrait', 'reverseLandscape'].indexOf(mode);
  return turn < 0 ? 0 : turn * 90;
}

// The H.264 codec string for a picture: Constrained Baseline (every phone's encoder has it) at the
// lowest level that holds the picture's macroblocks per second.
export function h264Codec(width, height, frameRate) {
  const macroblocks = Math.ceil(width / 16) * Math.ceil(height / 16);
  const perSecond = macroblocks * Math.max(1, frameRate);
  const levels = [
    [0x1f, 3600, 108000], // 3.1
    [0x20, 5120, 216000], // 3.2
    [0x28, 8192, 245760], // 4.0
    [0x2a, 8704, 522240], // 4.2
    [0x32, 22080, 589824], // 5.0
    [0x33, 36864, 983040], // 5.1
  ];
  const level = levels.find(([, frame, second]) => macroblocks <= frame && perSecond <= second) ?? levels.at(-1);
  return `avc1.42e0${level[0].toString(16).padStart(2, '0')}`;
}
