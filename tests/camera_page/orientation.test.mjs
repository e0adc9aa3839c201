import {test} from 'node:test';
import assert from 'node:assert/strict';

import {OrientationCorrection, modeForClockwiseTurn, readScreen} from '../../web/camera/orientation.js';

test('modes name the clockwise turn the receiver applies', () => {
  const cases = [[0, 'portrait'], [90, 'landscape'], [180, 'reversePortrait'], [270, 'reverseLandscape'],
                 [360, 'portrait'], [-90, 'reverseLandscape'], [450, 'landscape']];
  for (const [degrees, mode] of cases) assert.equal(modeForClockwiseTurn(degrees), mode, `${degrees} degrees`);
});

test('the screen is read from screen.orientation, the old window.orientation or a media query', () => {
  const cases = [
    [{orientation: {angle: 0, type: 'portrait-primary'}}, {angle: 0, portrait: true}],
    [{orientation: {angle: 90, type: 'landscape-primary'}}, {angle: 90, portrait: false}],
    [{orientation: {angle: 270, type: 'landscape-secondary'}}, {angle: 270, portrait: false}],
    // A tablet whose natural orientation is landscape.
    [{orientation: {angle: 0, type: 'landscape-primary'}}, {angle: 0, portrait: false}],
    [{orientation: {angle: 180}}, {angle: 180, portrait: true}],
    [{windowOrientation: -90}, {angle: 270, portrait: false}],
    [{windowOrientation: 90, portraitQuery: true}, {angle: 90, portrait: false}],
    [{windowOrientation: 180}, {angle: 180, portrait: true}],
    [{portraitQuery: false}, {angle: 90, portrait: false}],
    [{portraitQuery: true}, {angle: 0, portrait: true}],
    [{}, {angle: 0, portrait: true}],
  ];
  for (const [environment, expected] of cases) assert.deepEqual(readScreen(environment), expected, JSON.stringify(environment));
});

const portraitScreen = (angle) => ({angle, portrait: true});
const landscapeScreen = (angle) => ({angle, portrait: false});
const portraitFrame = {width: 720, height: 1280};
const landscapeFrame = {width: 1280, height: 720};

// Each case is one session: a series of (screen, frame) readings and the mode after each.
const sessions = {
  'a browser that turns its frames stays upright': [
    [portraitScreen(0), portraitFrame, 'portrait'],
    [landscapeScreen(90), landscapeFrame, 'portrait'],
    [portraitScreen(180), portraitFrame, 'portrait'],
    [landscapeScreen(270), landscapeFrame, 'portrait'],
  ],
  'frames that never turn need the opposite of the screen\'s turn': [
    [portraitScreen(0), landscapeFrame, 'portrait'],
    [landscapeScreen(90), landscapeFrame, 'reverseLandscape'],
    [portraitScreen(180), landscapeFrame, 'reversePortrait'],
    [landscapeScreen(270), landscapeFrame, 'landscape'],
    [portraitScreen(0), landscapeFrame, 'portrait'],
  ],
  'frames shaped like the screen at first but not turning with it': [
    [portraitScreen(0), portraitFrame, 'portrait'],
    [landscapeScreen(90), portraitFrame, 'reverseLandscape'],
    [portraitScreen(180), portraitFrame, 'reversePortrait'],
  ],
  'frames that turn late are believed once they have turned': [
    [portraitScreen(0), portraitFrame, 'portrait'],
    [landscapeScreen(90), portraitFrame, 'reverseLandscape'],
    [landscapeScreen(90), landscapeFrame, 'portrait'],
    [portraitScreen(180), portraitFrame, 'portrait'],
  ],
  'a session that starts on its side': [
    [landscapeScreen(90), landscapeFrame, 'portrait'],
    [portraitScreen(0), portraitFrame, 'portrait'],
  ],
  'no frame size yet is taken as upright, and learnt from later readings': [
    [portraitScreen(0), {width: 0, height: 0}, 'portrait'],
    [landscapeScreen(270), {}, 'portrait'],
    [portraitScreen(0), landscapeFrame, 'portrait'],
    [landscapeScreen(270), landscapeFrame, 'landscape'],
  ],
};

for (const [name, readings] of Object.entries(sessions)) {
  test(name, () => {
    const correction = new OrientationCorrection();
    readings.forEach(([screen, frame, mode], index) => {
      assert.equal(correction.observe(screen, frame), mode, `reading ${index}: ${JSON.stringify({screen, frame})}`);
    });
  });
}
