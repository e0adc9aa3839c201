import {test} from 'node:test';
import assert from 'node:assert/strict';

import {CameraError, describeCameraError, openCameraAndMicrophone, openVideo} from '../../web/camera/camera.js';
import {fromId} from '../../web/camera/quality.js';

test('camera failures are told in plain sentences', () => {
  const cases = [
    ['NotReadableError', 'The camera is in use by another app.'],
    ['NotAllowedError', "Camera access was refused. Allow the camera for this page in the browser's settings, then try again."],
    ['NotFoundError', 'This phone has no camera that the browser can use.'],
    ['OverconstrainedError', 'The camera cannot film at any of the qualities Tessaron offers.'],
    ['TypeError', 'The camera could not be opened.'],
  ];
  for (const [name, sentence] of cases) assert.equal(describeCameraError({name}), sentence, name);
  assert.equal(describeCameraError(undefined), 'The camera could not be opened.');
});

function track(kind, settings = {}) {
  return {kind, settings, contentHint: '', getSettings() { return this.settings; }};
}

// getUserMedia as a phone answers it: a camera of the given settings, a microphone that works or
// fails with the given error name.
function phone({camera = {width: 1920, height: 1080, frameRate: 30}, cameraError = null, microphoneError = null} = {}) {
  const asked = [];
  return {
    asked,
    async getUserMedia(constraints) {
      asked.push(constraints);
      if (cameraError) throw Object.assign(new Error('camera'), {name: cameraError});
      if (constraints.audio && microphoneError) throw Object.assign(new Error('microphone'), {name: microphoneError});
      const tracks = [track('video', camera)];
      if (constraints.audio) tracks.push(track('audio'));
      return {getVideoTracks: () => tracks.filter((t) => t.kind === 'video'), getAudioTracks: () => tracks.filter((t) => t.kind === 'audio')};
    },
  };
}

test('camera and microphone open together, at the best profile of the chain the camera meets', async () => {
  const devices = phone({camera: {width: 1920, height: 1080, frameRate: 30}});
  const opened = await openCameraAndMicrophone(devices, fromId('1080p60'), false);
  assert.equal(opened.profile.id, '1080p30');
  assert.equal(opened.audio.kind, 'audio');
  assert.equal(opened.microphoneFailed, false);
  assert.equal(opened.video.contentHint, 'detail');
  assert.equal(devices.asked.length, 1, 'one question to the user');
  assert.deepEqual(devices.asked[0].video, {facingMode: {ideal: 'environment'}, width: {ideal: 1920}, height: {ideal: 1080},
                                             frameRate: {ideal: 60}});
});

test('a microphone that cannot open leaves a video-only stream', async () => {
  const devices = phone({microphoneError: 'NotReadableError'});
  const opened = await openCameraAndMicrophone(devices, fromId('720p30'), true);
  assert.equal(opened.audio, null);
  assert.equal(opened.microphoneFailed, true);
  assert.equal(opened.video.kind, 'video');
  assert.equal(devices.asked[1].audio, undefined);
  assert.equal(devices.asked[1].video.facingMode.ideal, 'user');
});

test('a camera that cannot open fails with its sentence', async () => {
  await assert.rejects(openCameraAndMicrophone(phone({cameraError: 'NotReadableError'}), fromId('1080p30'), false),
                       (error) => error instanceof CameraError && error.message === 'The camera is in use by another app.');
  await assert.rejects(openVideo(undefined, fromId('1080p30'), false),
                       {message: 'This browser cannot open the camera on this page.'});
});
