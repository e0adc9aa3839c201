import {test} from 'node:test';
import assert from 'node:assert/strict';

import {offerProvesFingerprint} from '../../web/camera/fingerprint.js';

// SHA-256 of "receiver", as the link's fp and as an offer's hex.
const fp = 'gbrodrcFE8nezGCO7VSZd6ga-hwra0CArsJWM555Lg8';
const hex = '81:BA:E8:76:B7:05:13:C9:DE:CC:60:8E:ED:54:99:77:A8:1A:FA:1C:2B:6B:40:80:AE:C2:56:33:9E:79:2E:0F';
const other = hex.replace(/0F$/, '0E');
const offer = (...lines) => ['v=0', 's=-', 'm=video 9 UDP/TLS/RTP/SAVPF 96', ...lines, ''].join('\r\n');

test('an offer proves the fingerprint only when every one it names is that SHA-256', () => {
  const cases = [
    [offer(`a=fingerprint:sha-256 ${hex}`), true],
    [offer(`a=fingerprint:SHA-256 ${hex.toLowerCase()}`), true],
    [offer(`a=fingerprint:sha-256 ${hex}`, `a=fingerprint:sha-256 ${hex}`), true],
    [offer(), false],
    [offer(`a=fingerprint:sha-256 ${other}`), false],
    [offer(`a=fingerprint:sha-256 ${hex}`, `a=fingerprint:sha-256 ${other}`), false],
    [offer(`a=fingerprint:sha-1 ${hex.slice(0, 59)}`), false],
    [offer(`a=fingerprint:sha-256 ${hex}:00`), false],
    [offer('a=fingerprint:sha-256'), false],
  ];
  for (const [sdp, proves] of cases) assert.equal(offerProvesFingerprint(sdp, fp), proves, sdp);
});

test('a damaged fp proves nothing', () => {
  for (const damaged of ['', fp.slice(1), `${fp}=`, fp.replace('-', '+'), null]) {
    assert.equal(offerProvesFingerprint(offer(`a=fingerprint:sha-256 ${hex}`), damaged), false, String(damaged));
  }
});
