// The page's views. Only this module touches the document.

import {profiles} from './quality.js';

const byId = (id) => document.getElementById(id);

export class PageView {
  constructor() {
    this.preview = byId('preview');
    this.status = byId('status');
    this.statusText = this.status.querySelector('.pill-text');
    this.notice = byId('notice');
    this.problem = byId('problem');
    this.startButton = byId('start');
    this.switchButton = byId('switch-camera');
    this.microphoneButton = byId('microphone');
    this.qualitySelect = byId('quality');
    this.stopButton = byId('stop');
    this.noticeTimer = null;
  }

  // The first view's promise: the local network, or the cable the page came through.
  showRoute(overCable) {
    if (overCable) {
      byId('start-text').textContent =
        "Stream this phone's camera and microphone to Tessaron on your computer, through the USB cable.";
    }
  }

  // The link's quality, named on the first view before the camera opens.
  showStartQuality(profile) {
    byId('start-quality').textContent = profile.label;
  }

  showLive() {
    document.body.dataset.view = 'live';
    byId('start-view').hidden = true;
    byId('live-view').hidden = false;
  }

  // Back on the first view, with what went wrong; canStart is false once the code is used up.
  showStart({title = null, detail = null, canStart = true, buttonLabel = 'Start camera'} = {}) {
    document.body.dataset.view = 'start';
    byId('live-view').hidden = true;
    byId('start-view').hidden = false;
    this.preview.srcObject = null;
    this.hideNotice();
    this.problem.hidden = !title;
    byId('problem-title').textContent = title ?? '';
    byId('problem-detail').textContent = detail ?? '';
    this.startButton.hidden = !canStart;
    this.startButton.textContent = buttonLabel;
    byId('start-hint').hidden = !canStart;
  }

  setStartBusy(busy) {
    this.startButton.disabled = busy;
  }

  setStatus(phase, message) {
    this.status.hidden = !message;
    this.status.dataset.phase = phase;
    this.statusText.textContent = message ?? '';
    this.status.title = message ?? '';
  }

  // A short sentence over the preview; lasting ones stay until replaced.
  showNotice(text, {lasting = false} = {}) {
    clearTimeout(this.noticeTimer);
    this.notice.textContent = text;
    this.notice.hidden = false;
    if (!lasting) this.noticeTimer = setTimeout(() => this.hideNotice(), 6000);
  }

  hideNotice() {
    clearTimeout(this.noticeTimer);
    this.notice.hidden = true;
  }

  showPreview(stream, mirrored) {
    if (this.preview.srcObject !== stream) this.preview.srcObject = stream;
    this.preview.classList.toggle('mirrored', mirrored);
  }

  previewSize() {
    return {width: this.preview.videoWidth, height: this.preview.videoHeight};
  }

  setFacing(useFrontCamera) {
    this.switchButton.setAttribute('aria-label', useFrontCamera ? 'Switch to the back camera' : 'Switch to the front camera');
  }

  setMicrophone({available, enabled}) {
    this.microphoneButton.disabled = !available;
    this.microphoneButton.setAttribute('aria-pressed', String(available && enabled));
    this.microphoneButton.setAttribute('aria-label', !available ? 'Microphone unavailable'
      : enabled ? 'Turn the microphone off' : 'Turn the microphone on');
  }

  // The profiles the camera can do, the running one chosen.
  setQualities(available, current) {
    const shown = profiles.filter((profile) => available.includes(profile) || profile === current);
    this.qualitySelect.replaceChildren(...shown.map((profile) => {
      const option = document.createElement('option');
      option.value = profile.id;
      option.textContent = profile.label;
      option.title = profile.description;
      return option;
    }));
    this.qualitySelect.value = current.id;
  }

  setControlsBusy(busy) {
    for (const control of [this.switchButton, this.qualitySelect]) control.disabled = busy;
  }
}
