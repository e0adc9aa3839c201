import {test} from 'node:test';
import assert from 'node:assert/strict';

import {
  FrameReader,
  FrameType,
  ProtocolError,
  encodeControl,
  encodeFrame,
  encodeHello,
  h264Codec,
  profileMask,
  rotationForMode,
  videoFlags,
} from '../../web/camera/usb_frames.js';

const json = (bytes) => JSON.parse(new TextDecoder().decode(bytes));

test('a frame is the 16-byte big-endian header and its payload', () => {
  const frame = encodeFrame(FrameType.video, new Uint8Array([9, 8, 7]), {flags: 3, timestamp: 0x0102030405});
  assert.deepEqual([...frame], [0x10, 3, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 9, 8, 7]);
});

test('the hello names the protocol, the token, the profiles and what will be sent', () => {
  const frame = encodeHello({
    token: 'AbCdEfGhIjKl',
    profiles: ['720p30', '1080p30'],
    video: {width: 1920, height: 1080, frameRate: 30},
    audio: {sampleRate: 48000, channels: 1},
  });
  assert.equal(frame[0], FrameType.hello);
  assert.equal(new DataView(frame.buffer).getUint32(4), frame.length - 16);
  assert.deepEqual(json(frame.subarray(16)), {
    protocol: 'tessaron-usb', version: 1, token: 'AbCdEfGhIjKl', profileMask: 0b0101, rotation: 0,
    video: {codec: 'h264', width: 1920, height: 1080, frameRate: 30},
    audio: {codec: 'opus', sampleRate: 48000, channels: 1},
  });
  assert.equal(json(encodeHello({token: 'AbCdEfGhIjKl', profiles: [], video: {}}).subarray(16)).audio, undefined);
});

test('profile masks and rotations follow the protocol\'s order', () => {
  assert.equal(profileMask(['720p30', '720p60', '1080p30', '1080p60']), 15);
  assert.equal(profileMask(['1080p60', 'unknown']), 8);
  assert.deepEqual(['portrait', 'landscape', 'reversePortrait', 'reverseLandscape', 'odd'].map(rotationForMode),
    [0, 90, 180, 270, 0]);
});

test('video flags come from the access unit\'s own NAL units', () => {
  const sps = [0, 0, 0, 1, 0x67, 0x42], pps = [0, 0, 0, 1, 0x68, 0xce], idr = [0, 0, 1, 0x65, 0x88], p = [0, 0, 0, 1, 0x41, 0x9a];
  const cases = [
    [[...sps, ...pps, ...idr], 3],
    [[...idr], 1],
    [[...sps, ...idr], 1],
    [[...p], 0],
    [[0, 0, 0, 1, 0x09, 0xf0, ...sps, ...pps, ...idr], 3],
    [[], 0],
  ];
  for (const [bytes, flags] of cases) assert.equal(videoFlags(new Uint8Array(bytes)), flags, `${bytes}`);
});

test('the H.264 level is the lowest that holds the picture', () => {
  const cases = [[1280, 720, 30, 'avc1.42e01f'], [1280, 720, 60, 'avc1.42e020'], [1920, 1080, 30, 'avc1.42e028'],
    [1080, 1920, 30, 'avc1.42e028'], [1920, 1080, 60, 'avc1.42e02a'], [3840, 2160, 30, 'avc1.42e033']];
  for (const [width, height, rate, codec] of cases) assert.equal(h264Codec(width, height, rate), codec, `${width}x${height}@${rate}`);
});

test('the reader finds the receiver\'s frames across chunk boundaries', () => {
  const welcome = encodeFrame(FrameType.welcome, new TextEncoder().encode('{"version":1}'));
  const control = encodeControl({type: 'requestKeyFrame'});
  const bytes = new Uint8Array([...welcome, ...control]);
  for (const cut of [1, 15, 16, welcome.length, welcome.length + 3, bytes.length - 1]) {
    const reader = new FrameReader();
    const frames = [...reader.push(bytes.slice(0, cut)), ...reader.push(bytes.slice(cut).buffer)];
    assert.deepEqual(frames, [{type: FrameType.welcome, message: {version: 1}},
      {type: FrameType.control, message: {type: 'requestKeyFrame'}}], `cut at ${cut}`);
  }
});

test('the reader refuses what the receiver never sends', () => {
  const oversized = new Uint8Array(16);
  oversized[0] = FrameType.control;
  new DataView(oversized.buffer).setUint32(4, 16 * 1024 + 1);
  const cases = [
    ['unknown type', encodeFrame(0x10, new Uint8Array(4))],
    ['too long', oversized],
    ['not JSON', encodeFrame(FrameType.control, new TextEncoder().encode('{nope'))],
    ['not an object', encodeFrame(FrameType.control, new TextEncoder().encode('[1]'))],
    ['not UTF-8', encodeFrame(FrameType.control, new Uint8Array([0x22, 0xff, 0x22]))],
  ];
  for (const [name, bytes] of cases) assert.throws(() => new FrameReader().push(bytes), ProtocolError, name);
});
