// Keeps the screen on while the phone streams, where the browser offers the Screen Wake Lock.
// The browser drops the lock whenever the page is hidden, so it is asked for again on return.

export class ScreenWakeLock {
  #sentinel = null;
  #wanted = false;

  constructor(wakeLock = globalThis.navigator?.wakeLock) {
    this.wakeLock = wakeLock;
  }

  get supported() {
    return Boolean(this.wakeLock?.request);
  }

  async acquire() {
    this.#wanted = true;
    if (!this.supported || (this.#sentinel && !this.#sentinel.released)) return;
    try {
      this.#sentinel = await this.wakeLock.request('screen');
    } catch {
      // Refused (battery saver, a hidden page): the stream runs all the same.
      this.#sentinel = null;
    }
    // Released while the request was under way.
    if (!this.#wanted) this.release();
  }

  release() {
    this.#wanted = false;
    const sentinel = this.#sentinel;
    this.#sentinel = null;
    sentinel?.release().catch(() => {});
  }
}
