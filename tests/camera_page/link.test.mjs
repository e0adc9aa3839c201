import {test} from 'node:test';
import assert from 'node:assert/strict';

import {parseFragment, takePairingFromAddress} from '../../web/camera/link.js';

const token = 'AbCdEfGhIjKlMnOpQrStUv-_';

test('the fragment gives token, quality and fingerprint, whatever else it holds', () => {
  const cases = [
    [`#t=${token}&q=720p60`, {token, quality: '720p60', fingerprint: null}],
    [`#q=1080p60&t=${token}`, {token, quality: '1080p60', fingerprint: null}],
    [`#t=${token}&q=1080p30&fp=q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80`,
     {token, quality: '1080p30', fingerprint: 'q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80'}],
    [`#t=${token}&later=1&q=720p30`, {token, quality: '720p30', fingerprint: null}],
    [`#t=${token}`, {token, quality: null, fingerprint: null}],
    [`t=${token}`, {token, quality: null, fingerprint: null}],
    ['#t=elevenchars', {token: null, quality: null, fingerprint: null}],
    ['#t=exactly12chr', {token: 'exactly12chr', quality: null, fingerprint: null}],
    ['#q=720p30', {token: null, quality: '720p30', fingerprint: null}],
    ['', {token: null, quality: null, fingerprint: null}],
    [undefined, {token: null, quality: null, fingerprint: null}],
  ];
  for (const [hash, expected] of cases) assert.deepEqual(parseFragment(hash), expected, `fragment ${hash}`);
});

test('the fragment leaves the address bar once it is read', () => {
  const calls = [];
  const history = {replaceState: (...args) => calls.push(args)};
  const pairing = takePairingFromAddress({hash: `#t=${token}&q=720p30`, pathname: '/', search: ''}, history);
  assert.equal(pairing.token, token);
  assert.deepEqual(calls, [[null, '', '/']]);
});

test('an address without a fragment is left as it is', () => {
  const calls = [];
  takePairingFromAddress({hash: '', pathname: '/index.html', search: '?x=1'}, {replaceState: (...args) => calls.push(args)});
  assert.deepEqual(calls, []);
});
