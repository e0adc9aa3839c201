// The camera page: the phone's browser as the program's camera, joined to the receiver that
// served this page.

import {offerProvesFingerprint} from './fingerprint.js';
import {takePairingFromAddress} from './link.js';
import {fromId, profilesWithin} from './quality.js';
import {CameraError, cameraFacesUser, openCameraAndMicrophone, openVideo} from './camera.js';
import {SignalingChannel, encode, socketUrl} from './signaling.js';
import {CameraSession} from './session.js';
import {OrientationCorrection, readScreen} from './orientation.js';
import {ScreenWakeLock} from './wake_lock.js';
import {PageView} from './ui.js';
import {UnsupportedBrowserError, UsbCameraLink, overCable} from './usb_stream.js';

const texts = {
  starting: 'Starting the camera…',
  connecting: 'Connecting securely…',
  live: 'Live to receiver',
  interrupted: 'The video link was interrupted.',
  receiverGone: 'Receiver disconnected.',
  couldNotConnect: 'Could not connect to the receiver.',
  reconnecting: 'Reconnecting…',
  microphoneMissing: 'Microphone unavailable: sending video only.',
  scanAgain: 'Scan the new code on the computer.',
  retryCable: 'Click "Retry USB connection" on the computer.',
  notVerified: 'This receiver could not be verified. Scan its code again.',
};

function lowerFirst(sentence) {
  return sentence.charAt(0).toLowerCase() + sentence.slice(1);
}

// How long a live link that dropped is waited for, and how often a lost socket is opened again.
const reconnectLimitMs = 30000;
const rejoinIntervalMs = 1000;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Orientation changes settle before they are sent: the camera's frames turn a moment after the
// screen does, where the browser turns them.
const orientationSettleMs = 500;

class CameraPage {
  constructor(view, pairing) {
    this.view = view;
    this.token = pairing.token;
    this.fingerprint = pairing.fingerprint;
    this.profile = fromId(pairing.quality);
    this.useFrontCamera = false;
    this.video = null;
    this.audio = null;
    this.stream = null;
    this.channel = null;
    this.session = null;
    this.live = false;
    this.tokenUsed = false;
    // Counts teardowns: a start that was stopped while it waited does not go on.
    this.generation = 0;
    this.orientation = new OrientationCorrection();
    this.sentOrientation = null;
    this.orientationTimer = null;
    this.wakeLock = new ScreenWakeLock();
    this.cable = overCable(location);
    // What brings a new start: a new code over Wi-Fi, a new launch through the cable.
    this.again = this.cable ? texts.retryCable : texts.scanAgain;
    // Camera changes run one after the other.
    this.work = Promise.resolve();
    // Given by the receiver once live: one rejoin after a lost socket, without a new scan.
    this.resumeToken = null;
    this.reconnecting = false;
    this.reconnectTimer = null;
  }

  get running() {
    return this.channel !== null;
  }

  // ---- start ----

  // Called from the button's click: iOS lets a page play sound only after a user's gesture.
  async start() {
    const generation = this.generation;
    this.view.setStartBusy(true);
    this.view.showLive();
    this.view.setStatus('preparing', texts.starting);
    let opened;
    try {
      opened = await openCameraAndMicrophone(navigator.mediaDevices, this.profile, this.useFrontCamera);
    } catch (error) {
      if (generation !== this.generation) return;
      const message = error instanceof CameraError ? error.message : 'The camera could not be opened.';
      this.teardown();
      this.view.setStatus('failed', message);
      this.view.showStart({title: message, buttonLabel: 'Try again'});
      this.view.setStartBusy(false);
      return;
    }
    if (generation !== this.generation) {
      for (const track of [opened.video, opened.audio]) track?.stop();
      return;
    }
    this.showOpened(opened);
    this.wakeLock.acquire();
    this.view.setStatus('connecting', texts.connecting);
    this.orientation = new OrientationCorrection();
    this.makeLink();
    try {
      await this.channel.connect(socketUrl(location, this.token));
    } catch (error) {
      if (generation !== this.generation) return;
      this.teardown();
      this.view.setStatus('failed', texts.couldNotConnect);
      const detail = error.message === 'The receiver did not respond.'
        ? `The receiver did not respond. ${this.cable ? 'Check the USB cable.' : 'Check that this phone and the computer are on the same network.'}`
        : error instanceof UnsupportedBrowserError ? error.message
          : `This code may have been used already. ${this.again}`;
      this.view.showStart({title: texts.couldNotConnect, detail, buttonLabel: 'Try again'});
      this.view.setStartBusy(false);
      return;
    }
    this.tokenUsed = true;
    this.view.setStartBusy(false);
  }

  // The peer and the socket of one join; over the cable one link carries both.
  makeLink() {
    if (this.cable) {
      // Over the cable one link carries the signalling and the media.
      this.channel = this.session = new UsbCameraLink({
        token: this.token,
        media: () => ({
          video: this.video,
          audio: this.audio,
          profiles: profilesWithin(this.video?.getCapabilities?.() ?? {}).map((profile) => profile.id),
        }),
        onMessage: (message) => this.handle(message),
        onClosed: (how) => this.receiverGone(how),
        onConnectionState: (state) => this.connectionChanged(state),
        log: (line) => console.debug(line),
      });
    } else {
      // The peer exists before the socket opens, so the receiver's first candidates find it.
      this.session = new CameraSession({
        onCandidate: (candidate) => this.channel?.send(encode.candidate(candidate)),
        onConnectionState: (state) => this.connectionChanged(state),
      });
      this.channel = new SignalingChannel({
        onMessage: (message) => this.handle(message),
        onClosed: (how) => this.receiverGone(how),
        log: (line) => console.debug(line),
      });
    }
  }

  // The peer and the socket go; the camera stays open for the next join.
  dropLink() {
    this.channel?.close();
    this.channel = null;
    this.session?.close();
    this.session = null;
    this.sentOrientation = null;
  }

  showOpened(opened) {
    this.video = opened.video;
    this.audio = opened.audio;
    this.profile = opened.profile;
    this.stream = new MediaStream([this.video, this.audio].filter(Boolean));
    this.watchTrack(this.video);
    this.showCamera();
    this.view.setMicrophone({available: Boolean(this.audio), enabled: this.audio?.enabled ?? false});
    if (opened.microphoneFailed) this.view.showNotice(texts.microphoneMissing, {lasting: true});
  }

  showCamera() {
    this.view.showPreview(this.stream, cameraFacesUser(this.video, this.useFrontCamera));
    this.view.setFacing(this.useFrontCamera);
    this.view.setQualities(profilesWithin(this.video.getCapabilities?.() ?? {}), this.profile);
  }

  watchTrack(track) {
    // A phone that gives the camera to another app ends the track; it is reopened on return.
    track.addEventListener('ended', () => {
      if (this.video === track && this.running && document.visibilityState === 'visible') {
        this.queue(() => this.reopenVideo(this.profile, this.useFrontCamera));
      }
    });
  }

  // ---- signalling ----

  handle(message) {
    switch (message.type) {
      case 'offer':
        return this.queue(() => this.answer(message.sdp), 'The receiver\'s offer could not be answered.');
      case 'candidate':
        return this.session?.addRemoteCandidate(message).catch((error) => console.debug('A candidate was refused.', error));
      case 'request_quality':
        return this.setQuality(message.quality);
      case 'resume':
        this.resumeToken = message.token;
        return undefined;
      default:
        return undefined;
    }
  }

  async answer(sdp) {
    if (!this.session) return;
    if (this.fingerprint && !offerProvesFingerprint(sdp, this.fingerprint)) {
      // Refused before the offer reaches the peer: nothing is sent to whoever made it.
      this.teardown();
      this.view.setStatus('failed', texts.notVerified);
      this.view.showStart({title: texts.notVerified, canStart: false});
      return;
    }
    const answerSdp = await this.session.acceptOffer(sdp, [this.video, this.audio]);
    this.channel?.send(encode.answer(answerSdp, this.profile.id));
  }

  connectionChanged(state) {
    if (state === 'connected') {
      this.endReconnecting();
      this.live = true;
      this.view.setStatus('connected', texts.live);
      this.sendOrientation();
    } else if ((state === 'failed' || state === 'disconnected') && (this.live || this.reconnecting)) {
      // A live link that drops may come back: the network returns, or the receiver takes the page back.
      this.live = false;
      this.waitForLink();
    } else if (state === 'failed' || state === 'disconnected') {
      this.live = false;
      this.view.setStatus('failed', texts.interrupted);
    }
  }

  waitForLink() {
    this.reconnecting = true;
    this.view.setStatus('connecting', texts.reconnecting);
    if (this.reconnectTimer !== null) return;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.reconnecting = false;
      if (!this.live) this.view.setStatus('failed', texts.interrupted);
    }, reconnectLimitMs);
  }

  endReconnecting() {
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.reconnecting = false;
  }

  // The socket was lost while live: the same receiver is joined again with the resume token, once a
  // second, until it takes the page back or the limit has passed.
  async rejoin() {
    const token = this.resumeToken;
    this.resumeToken = null;
    this.live = false;
    this.waitForLink();
    const generation = this.generation;
    const deadline = Date.now() + reconnectLimitMs;
    while (generation === this.generation && Date.now() < deadline) {
      this.dropLink();
      this.makeLink();
      try {
        await this.channel.connect(socketUrl(location, token));
        return;  // the receiver's new offer follows
      } catch (error) {
        console.debug('The receiver is not back yet.', error);
        await pause(rejoinIntervalMs);
      }
    }
    if (generation === this.generation) this.receiverGone();
  }

  receiverGone({lost = false} = {}) {
    if (lost && this.resumeToken && !this.cable && (this.live || this.reconnecting)) {
      this.rejoin();
      return;
    }
    const whileHidden = document.visibilityState === 'hidden';
    this.teardown();
    this.view.setStatus('failed', texts.receiverGone);
    this.view.showStart({
      title: texts.receiverGone,
      detail: whileHidden ? `The connection ended while this page was hidden. ${this.again}`
        : `To stream again, ${lowerFirst(this.again)}`,
      canStart: false,
    });
  }

  // ---- controls ----

  // One change at a time; a failure is told in the notice, named by the camera where it is one.
  queue(task, failure = 'The camera could not be changed.') {
    this.work = this.work.then(task).catch((error) => {
      console.debug(failure, error);
      this.view.showNotice(error instanceof CameraError ? error.message : failure);
    });
    return this.work;
  }

  // The camera again at a profile, on the running link without a new offer. The old track goes
  // first: many phones open one camera at a time. When the new one fails, what ran before is
  // opened again so the receiver keeps a picture, and the failure is passed on.
  async reopenVideo(profile, useFrontCamera) {
    const old = this.video;
    old?.stop();
    let opened;
    let failure = null;
    try {
      opened = await openVideo(navigator.mediaDevices, profile, useFrontCamera);
      this.useFrontCamera = useFrontCamera;
    } catch (error) {
      failure = error;
      opened = await openVideo(navigator.mediaDevices, this.profile, this.useFrontCamera);
    }
    if (!this.running) {
      opened.video.stop();
      return;
    }
    this.profile = opened.profile;
    this.stream.removeTrack(old);
    this.stream.addTrack(opened.video);
    this.video = opened.video;
    this.watchTrack(opened.video);
    this.showCamera();
    await this.session?.replaceTrack(opened.video);
    if (failure) throw failure;
  }

  switchCamera() {
    return this.queue(() => this.reopenVideo(this.profile, !this.useFrontCamera));
  }

  // The receiver's wish or the user's choice: the camera reopened down the fallback chain and its
  // track put in place of the old one. That needs no renegotiation, and none is offered: Firefox
  // numbers its payload types anew in a second offer, which the receiver's WebRTC engine cannot
  // answer. The receiver reads the new size from the pictures and the profile from "quality".
  setQuality(id) {
    const wanted = fromId(id);
    return this.queue(async () => {
      if (!this.running) {
        this.profile = wanted;
        return;
      }
      await this.reopenVideo(wanted, this.useFrontCamera);
      // Over the cable the new size travels in the stream itself.
      if (!this.live || this.cable) return;
      this.channel.send(encode.quality(this.profile.id));
    }, 'The quality could not be changed.');
  }

  toggleMicrophone() {
    if (!this.audio) return;
    this.audio.enabled = !this.audio.enabled;
    this.view.setMicrophone({available: true, enabled: this.audio.enabled});
  }

  stop() {
    const used = this.tokenUsed;
    this.teardown();
    this.view.setStatus('idle', null);
    this.view.showStart({
      title: 'Streaming stopped.',
      detail: used ? `To stream again, ${lowerFirst(this.again)}` : null,
      canStart: !used,
    });
  }

  teardown() {
    this.generation += 1;
    clearTimeout(this.orientationTimer);
    this.endReconnecting();
    this.resumeToken = null;
    this.live = false;
    this.dropLink();
    for (const track of [this.video, this.audio]) track?.stop();
    this.video = null;
    this.audio = null;
    this.stream = null;
    this.wakeLock.release();
  }

  // ---- orientation ----

  orientationChanged() {
    clearTimeout(this.orientationTimer);
    this.orientationTimer = setTimeout(() => this.sendOrientation(), orientationSettleMs);
  }

  sendOrientation() {
    if (!this.live || !this.video) return;
    const screenNow = readScreen({
      orientation: screen.orientation,
      windowOrientation: window.orientation,
      portraitQuery: window.matchMedia?.('(orientation: portrait)').matches,
    });
    const preview = this.view.previewSize();
    const frame = preview.width ? preview : this.video.getSettings();
    const mode = this.orientation.observe(screenNow, frame);
    if (mode === this.sentOrientation) return;
    this.sentOrientation = mode;
    this.channel?.send(encode.orientation(mode));
  }

  // ---- hidden and shown again ----

  visibilityChanged() {
    if (!this.running) return;
    if (document.visibilityState === 'hidden') return;
    this.wakeLock.acquire();
    if (this.video?.readyState === 'ended') {
      this.queue(() => this.reopenVideo(this.profile, this.useFrontCamera));
    }
    this.view.showNotice(this.live ? 'This page was hidden for a while. The camera is streaming again.'
      : 'This page was hidden for a while. Waiting for the video link to come back…');
  }
}

const view = new PageView();
const pairing = takePairingFromAddress(location, history);
const page = new CameraPage(view, pairing);
view.showRoute(page.cable);
view.showStartQuality(page.profile);
if (pairing.token) {
  view.showStart();
} else {
  view.showStart({
    title: 'This page needs the code from your computer.',
    detail: 'In Tessaron on the computer, open Receive video, choose Wi-Fi and Phone browser, and scan the code with this phone.',
    canStart: false,
  });
}

view.startButton.addEventListener('click', () => page.start());
view.switchButton.addEventListener('click', () => page.switchCamera());
view.microphoneButton.addEventListener('click', () => page.toggleMicrophone());
view.qualitySelect.addEventListener('change', () => page.setQuality(view.qualitySelect.value));
view.stopButton.addEventListener('click', () => page.stop());
view.preview.addEventListener('resize', () => page.orientationChanged());
screen.orientation?.addEventListener('change', () => page.orientationChanged());
window.addEventListener('orientationchange', () => page.orientationChanged());
window.matchMedia?.('(orientation: portrait)').addEventListener?.('change', () => page.orientationChanged());
document.addEventListener('visibilitychange', () => page.visibilityChanged());
