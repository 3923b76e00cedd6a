// The phone's camera and microphone through getUserMedia, and the picture
// source: the preview <video> element, whose requestVideoFrameCallback hands
// over each new camera picture as `new VideoFrame(video)` (the one way that
// works in every engine, Safari's included). Owned by the page's stream for
// as long as it runs; stop() releases the camera.

export function videoConstraints({ deviceId, width, height, fps }) {
  const video = { width: { ideal: width }, height: { ideal: height }, frameRate: { ideal: fps } };
  if (deviceId) video.deviceId = { exact: deviceId };
  else video.facingMode = { ideal: 'environment' };
  return video;
}

export const AUDIO_CONSTRAINTS = { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false };

export class Camera {
  #video;
  #track = null;
  #pumping = false;
  #callbackId = 0;
  onPicture = () => {};

  constructor(videoElement) {
    this.#video = videoElement;
  }

  get track() {
    return this.#track;
  }

  // Opens the camera (and, with `audio`, the microphone in the same prompt);
  // resolves to the microphone track or null.
  async open(settings, { audio = false } = {}) {
    const stream = await navigator.mediaDevices.getUserMedia({
      video: videoConstraints(settings),
      audio: audio ? AUDIO_CONSTRAINTS : false,
    });
    this.stop();
    this.#track = stream.getVideoTracks()[0];
    this.#video.srcObject = new MediaStream([this.#track]);
    await this.#video.play().catch(() => {});
    return stream.getAudioTracks()[0] ?? null;
  }

  // The picture size the camera delivers now.
  size() {
    const s = this.#track?.getSettings() ?? {};
    return { width: this.#video.videoWidth || s.width || 0, height: this.#video.videoHeight || s.height || 0 };
  }

  async applyConstraints(constraints) {
    if (!this.#track) throw new Error('the camera is not running');
    await this.#track.applyConstraints({ advanced: [constraints] });
  }

  async applySize({ width, height, fps }) {
    if (!this.#track) return;
    await this.#track.applyConstraints({ width: { ideal: width }, height: { ideal: height }, frameRate: { ideal: fps } });
  }

  // Calls onPicture(frame) for each new camera picture. The frame's time
  // stamp is its capture time on the page's clock (performance.now(), in
  // microseconds): encoders take small time stamps better than wall-clock
  // ones (Firefox's ignores key-picture requests on pictures stamped in 2027).
  startPictures() {
    this.#pumping = true;
    const video = this.#video;
    if (typeof video.requestVideoFrameCallback === 'function') {
      const next = (now, metadata) => {
        if (!this.#pumping) return;
        // The capture time where the engine gives it (Chromium); otherwise
        // the moment the picture reached the page (the callback's own time
        // argument is the display frame's, and may lie far earlier).
        this.#deliver(metadata?.captureTime ?? performance.now());
        this.#callbackId = video.requestVideoFrameCallback(next);
      };
      this.#callbackId = video.requestVideoFrameCallback(next);
      return;
    }
    // No frame callback: look for a new picture at the camera's rate.
    let lastTime = -1;
    const poll = () => {
      if (!this.#pumping) return;
      if (video.currentTime !== lastTime) {
        lastTime = video.currentTime;
        this.#deliver(performance.now());
      }
      setTimeout(poll, 1000 / (this.#track?.getSettings().frameRate || 30) / 2);
    };
    poll();
  }

  stopPictures() {
    this.#pumping = false;
    if (this.#callbackId && this.#video.cancelVideoFrameCallback) this.#video.cancelVideoFrameCallback(this.#callbackId);
    this.#callbackId = 0;
  }

  #deliver(capturePerformanceMs) {
    if (!this.#video.videoWidth) return;
    const timestamp = Math.round(capturePerformanceMs * 1000);
    const frame = typeof VideoFrame === 'function'
      ? new VideoFrame(this.#video, { timestamp })
      : { source: this.#video, timestamp, displayWidth: this.#video.videoWidth, displayHeight: this.#video.videoHeight, close() {} };
    this.onPicture(frame);
  }

  stop() {
    this.stopPictures();
    this.#track?.stop();
    this.#track = null;
    this.#video.srcObject = null;
  }
}
