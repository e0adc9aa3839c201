import {test} from 'node:test';
import assert from 'node:assert/strict';

import {cableSupported, overCable} from '../../web/camera/usb_stream.js';

test('only http://localhost is the cable; every other address streams over WebRTC', () => {
  const cases = [
    [{protocol: 'http:', hostname: 'localhost'}, true],
    [{protocol: 'https:', hostname: 'localhost'}, false],
    [{protocol: 'https:', hostname: '192.168.1.20'}, false],
    [{protocol: 'http:', hostname: '127.0.0.1'}, false],
    [{protocol: 'http:', hostname: 'localhost.example.test'}, false],
  ];
  for (const [location, expected] of cases) assert.equal(overCable(location), expected, JSON.stringify(location));
});

test('the cable needs a video encoder and a way to read the camera\'s frames', () => {
  const encoder = function VideoEncoder() {};
  const processor = function MediaStreamTrackProcessor() {};
  assert.equal(cableSupported({VideoEncoder: encoder, MediaStreamTrackProcessor: processor}), true);
  assert.equal(cableSupported({VideoEncoder: encoder}), false);
  assert.equal(cableSupported({MediaStreamTrackProcessor: processor}), false);
  assert.equal(cableSupported({}), false);
});
