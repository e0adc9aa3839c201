import {test} from 'node:test';
import assert from 'node:assert/strict';

import {fallbackChain, fromId, profiles, profilesWithin, settledProfile} from '../../web/camera/quality.js';

const ids = (list) => list.map((profile) => profile.id);

test('the table holds the program\'s four profiles in menu order', () => {
  assert.deepEqual(profiles.map(({id, label, width, height, fps, description}) => [id, label, width, height, fps, description]), [
    ['720p30', '720p 30 FPS', 1280, 720, 30, '1280\u00d7720 \u2022 Smooth and efficient'],
    ['720p60', '720p 60 FPS', 1280, 720, 60, '1280\u00d7720 \u2022 Fluid motion'],
    ['1080p30', '1080p 30 FPS', 1920, 1080, 30, '1920\u00d71080 \u2022 Crisp Full HD'],
    ['1080p60', '1080p 60 FPS', 1920, 1080, 60, '1920\u00d71080 \u2022 Full HD with fluid motion'],
  ]);
  assert.ok(Object.isFrozen(profiles) && profiles.every(Object.isFrozen));
});

test('fromId maps legacy ids exactly and anything unknown to 1080p30', () => {
  const cases = [
    ['720p30', '720p30'], ['720p60', '720p60'], ['1080p30', '1080p30'], ['1080p60', '1080p60'],
    ['720p', '720p30'], ['1080p', '1080p30'], ['4K', '1080p30'], ['4k30', '1080p30'], ['4k60', '1080p30'],
    ['4k', '1080p30'], ['720P30', '1080p30'], ['', '1080p30'], [null, '1080p30'], [undefined, '1080p30'],
    ['toString', '1080p30'],
  ];
  for (const [id, expected] of cases) assert.equal(fromId(id).id, expected, `fromId(${id})`);
  assert.equal(fromId('720p'), profiles[0], 'profiles compare by identity');
});

test('the fallback chain steps down from the profile, never up', () => {
  const cases = [
    ['1080p60', ['1080p60', '1080p30', '720p60', '720p30']],
    ['1080p30', ['1080p30', '720p60', '720p30']],
    ['720p60', ['720p60', '720p30']],
    ['720p30', ['720p30']],
  ];
  for (const [id, chain] of cases) assert.deepEqual(ids(fallbackChain(fromId(id))), chain, `chain of ${id}`);
});

test('the quality menu offers what the camera\'s capabilities reach', () => {
  const cases = [
    [{}, ['720p30', '720p60', '1080p30', '1080p60']],
    [undefined, ['720p30', '720p60', '1080p30', '1080p60']],
    [{width: {max: 4032}, height: {max: 3024}, frameRate: {max: 60}}, ['720p30', '720p60', '1080p30', '1080p60']],
    [{width: {max: 1920}, height: {max: 1080}, frameRate: {max: 30}}, ['720p30', '1080p30']],
    [{width: {max: 1080}, height: {max: 1920}, frameRate: {max: 30}}, ['720p30', '1080p30']],
    [{width: {max: 1280}, height: {max: 720}, frameRate: {max: 59.94}}, ['720p30', '720p60']],
    [{width: {max: 1920}, height: {max: 1000}}, ['720p30', '720p60']],
    [{width: {max: 640}, height: {max: 480}, frameRate: {max: 30}}, []],
  ];
  for (const [capabilities, expected] of cases) {
    assert.deepEqual(ids(profilesWithin(capabilities)), expected, JSON.stringify(capabilities));
  }
});

test('an opened camera is named by the first profile of the chain it meets', () => {
  const chain = fallbackChain(fromId('1080p60'));
  const cases = [
    [{width: 1920, height: 1080, frameRate: 60}, '1080p60'],
    [{width: 1080, height: 1920, frameRate: 59.9}, '1080p60'],
    [{width: 1920, height: 1080, frameRate: 30}, '1080p30'],
    [{width: 1920, height: 1080, frameRate: 29.97}, '1080p30'],
    [{width: 1920, height: 1080}, '1080p60'],
    [{width: 1280, height: 720, frameRate: 60}, '720p60'],
    [{width: 1280, height: 720, frameRate: 24}, '720p30'],
    [{width: 640, height: 480, frameRate: 30}, '720p30'],
    [{}, '720p30'],
  ];
  for (const [settings, expected] of cases) assert.equal(settledProfile(chain, settings).id, expected, JSON.stringify(settings));
  assert.equal(settledProfile(fallbackChain(fromId('720p60')), {width: 1920, height: 1080, frameRate: 60}).id, '720p60',
               'never above the wanted profile');
});
