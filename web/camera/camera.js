// Opening the phone's camera and microphone at a quality profile, with sentences for what fails.

import {fallbackChain, settledProfile} from './quality.js';

export class CameraError extends Error {}

// What the browser's getUserMedia errors mean to the person holding the phone.
export function describeCameraError(error) {
  switch (error?.name) {
    case 'NotAllowedError':
    case 'SecurityError':
      return "Camera access was refused. Allow the camera for this page in the browser's settings, then try again.";
    case 'NotReadableError':
    case 'TrackStartError':
      return 'The camera is in use by another app.';
    case 'NotFoundError':
    case 'DevicesNotFoundError':
      return 'This phone has no camera that the browser can use.';
    case 'OverconstrainedError':
      return 'The camera cannot film at any of the qualities Tessaron offers.';
    case 'AbortError':
      return 'The camera stopped while it was opening. Try again.';
    default:
      return 'The camera could not be opened.';
  }
}

const microphoneConstraints = {echoCancellation: true, noiseSuppression: true};

function videoConstraints(profile, useFrontCamera) {
  return {
    facingMode: {ideal: useFrontCamera ? 'user' : 'environment'},
    width: {ideal: profile.width},
    height: {ideal: profile.height},
    frameRate: {ideal: profile.fps},
  };
}

export function cameraFacesUser(track, useFrontCamera) {
  const facing = track.getSettings?.().facingMode;
  return facing ? facing === 'user' : useFrontCamera;
}

function settle(stream, profile) {
  const video = stream.getVideoTracks()[0];
  // The receiver shows the whole picture: keep its size and let the rate give way first.
  video.contentHint = 'detail';
  return {video, audio: stream.getAudioTracks()[0] ?? null, profile: settledProfile(fallbackChain(profile), video.getSettings())};
}

async function request(mediaDevices, constraints) {
  if (!mediaDevices?.getUserMedia) throw new CameraError('This browser cannot open the camera on this page.');
  try {
    return await mediaDevices.getUserMedia(constraints);
  } catch (error) {
    throw new CameraError(describeCameraError(error));
  }
}

// The camera at the best profile of the chain it meets; ideal sizes never fail, so a camera that
// cannot meet a profile opens smaller and is named by the lower profile it reached.
export async function openVideo(mediaDevices, profile, useFrontCamera) {
  return settle(await request(mediaDevices, {video: videoConstraints(profile, useFrontCamera)}), profile);
}

// Camera and microphone with one question to the user. When both together fail, the camera alone
// is tried: if it opens, the microphone was the cause and the stream carries video only.
export async function openCameraAndMicrophone(mediaDevices, profile, useFrontCamera) {
  const video = videoConstraints(profile, useFrontCamera);
  try {
    return {...settle(await request(mediaDevices, {video, audio: microphoneConstraints}), profile), microphoneFailed: false};
  } catch (error) {
    if (!(error instanceof CameraError) || !mediaDevices?.getUserMedia) throw error;
  }
  const opened = settle(await request(mediaDevices, {video}), profile);
  return {...opened, microphoneFailed: true};
}
