// The page's stream to the PC: the camera, the encoder, the microphone and
// the link, wired together, with the camera commands carried out on them.
// One PhoneStream lives from the Start button to the page's end; it outlives
// links (it reconnects by itself) and camera sessions (switch, hidden page).
// Everything runs on the page's main thread; what it shows goes through
// `onStatus` ({ stage, detail, tone }) and `stats`.

import { PacketType, syncWallClock, wallClockUs } from './protocol.js';
import { capabilitiesRecord, commandAck, initialCameraState, telemetryRecord } from './records.js';
import { CommandRunner, planCommand } from './commands.js';
import { describeDevice, lensesFrom } from './capabilities.js';
import { StreamMeter, telemetryFigures } from './telemetry.js';
import { H264Encoder, JpegEncoder, canEncodeH264 } from './video_encoder.js';
import { MicrophoneAudio } from './audio.js';
import { Camera } from './camera.js';
import { ReconnectingLink } from './reconnecting_link.js';
import { streamUrl, tokenCheckUrl } from './address.js';

const TELEMETRY_MS = 1000;
const MAX_ENCODER_QUEUE = 2;
const MIN_SOCKET_BUDGET = 256 * 1024;
const LAG_SAMPLES = 15;
const MAX_ENCODER_DELAY_MS = 250;

// Bytes the socket may hold before pictures are dropped: a quarter second
// of the stream, at least 256 KiB (a key picture must fit).
export function socketBudget(bitrateKbps) {
  return Math.max(MIN_SOCKET_BUDGET, (bitrateKbps * 1000) / 8 / 4);
}

export class PhoneStream {
  state = initialCameraState();
  stats = { encoderJudged: false, keyRequests: [], framesSent: 0, keyframesSent: 0, configFramesSent: 0, audioFramesSent: 0, dropped: 0, acks: [], encodeMs: [], codecString: '', firstVideoSentMs: null, links: 0 };
  onStatus = () => {};
  onFigures = () => {};
  onNote = () => {};

  #location;
  #camera;
  #audio = null;
  #micTrack = null;
  #encoder = null;
  #configuring = null;
  #codecs = ['mjpeg'];
  #links = null;
  #telemetryTimer = 0;
  #commands = new CommandRunner();
  #meter = new StreamMeter();
  #knownCaps = new Map();
  #devices = [];
  #wakeLock = null;
  #battery = null;
  #encodeStarts = new Map();
  #hidden = false;

  constructor({ video, location, token }) {
    this.#location = location;
    this.token = token;
    this.#camera = new Camera(video);
    this.#camera.onPicture = (frame) => this.#picture(frame);
    navigator.getBattery?.().then((battery) => { this.#battery = battery; }).catch(() => {});
    document.addEventListener('visibilitychange', () => this.#visibility());
  }

  // The Start button's click: audio and the wake lock need this gesture.
  async start() {
    this.#audio = new MicrophoneAudio();
    this.#audio.onBlock = (payload) => this.#sendAudio(payload);
    this.#keepAwake();
    this.#status('starting', 'Opening the camera…');
    this.#codecs = (await canEncodeH264()) ? ['h264', 'mjpeg'] : ['mjpeg'];
    this.state.codec = this.#codecs[0];
    await this.#openCamera(null, { withAudio: true });
    this.#connect();
  }

  // Opens a camera (null: the back camera if there is one) and starts its pictures.
  async #openCamera(deviceId, { withAudio = false } = {}) {
    this.#commands.hold();
    const settings = { deviceId, width: this.state.width, height: this.state.height, fps: this.state.fps };
    let micTrack = null;
    try {
      micTrack = await this.#camera.open(settings, { audio: withAudio });
    } catch (error) {
      if (!withAudio) throw error;
      // No microphone (or refused): the camera alone.
      micTrack = await this.#camera.open(settings, { audio: false });
      this.onNote(`No microphone: ${error.message}`);
    }
    if (withAudio) {
      this.#micTrack = micTrack;
      this.state.audio_enabled = Boolean(micTrack) && this.state.audio_enabled;
      if (micTrack) await this.#audio.attach(micTrack);
    }
    const track = this.#camera.track;
    track.addEventListener('ended', () => this.#cameraEnded());
    this.state.camera_id = track.getSettings().deviceId ?? this.state.camera_id;
    this.#knownCaps.set(this.state.camera_id, track.getCapabilities?.() ?? {});
    this.#devices = await navigator.mediaDevices.enumerateDevices().catch(() => []);
    await this.#configureEncoder();
    this.#camera.startPictures();
    this.#commands.start((command, sequence) => this.#execute(command, sequence));
  }

  // (Re)configures the encoder for the camera's picture size and the state's
  // rate, bit rate and codec.
  async #configureEncoder() {
    const { width, height } = this.#camera.size();
    const settings = { width: even(width || this.state.width), height: even(height || this.state.height), fps: this.state.fps, bitrateKbps: this.state.bitrate_kbps };
    const wanted = this.state.codec === 'mjpeg' ? 'mjpeg' : 'h264';
    const run = async () => {
      if (this.#encoder?.codec !== wanted) {
        this.#encoder?.close();
        const onFrame = (frame) => this.#sendVideo(frame);
        const onError = (error) => this.#encoderFailed(error);
        this.#encoder = wanted === 'h264' ? new H264Encoder(onFrame, onError) : new JpegEncoder(onFrame, onError);
      }
      await this.#encoder.configure(settings);
      this.stats.codecString = this.#encoder.configured.codecString;
      this.state.width = settings.width;
      this.state.height = settings.height;
      this.onFigures(this.#figures());
    };
    this.#configuring = run().finally(() => { this.#configuring = null; });
    return this.#configuring;
  }

  #picture(frame) {
    const link = this.#link;
    const encoder = this.#encoder;
    const config = encoder?.configured;
    const unusable = !link?.ready || !config || this.#configuring || this.#hidden;
    if (unusable) {
      frame.close();
      return;
    }
    if (frame.displayWidth && (even(frame.displayWidth) !== config.width || even(frame.displayHeight) !== config.height)) {
      // The camera turned or changed size: a new encoder setting and a key picture.
      frame.close();
      this.#configureEncoder().catch((error) => this.#encoderFailed(error));
      return;
    }
    if (link.buffered > socketBudget(this.state.bitrate_kbps) || encoder.queued > MAX_ENCODER_QUEUE) {
      // The network (or the encoder) falls behind: this picture is left out
      // rather than queued, so what goes out stays live.
      frame.close();
      this.#meter.drop();
      this.stats.dropped = this.#meter.dropped;
      return;
    }
    this.#encodeStarts.set(frame.timestamp, performance.now());
    const interval = Math.max(1, this.state.keyframe_interval_sec * this.state.fps);
    try {
      encoder.encode(frame, interval);
    } catch (error) {
      this.#encoderFailed(error);
    }
  }

  #sendVideo({ flags, payload, captureUs }) {
    const started = this.#encodeStarts.get(captureUs);
    if (started !== undefined && !(flags & 2)) {
      this.#encodeStarts.delete(captureUs);
      this.stats.encodeMs.push(performance.now() - started);
      if (this.stats.encodeMs.length > 600) this.stats.encodeMs.shift();
      this.#watchEncoderDelay();
    }
    if (this.#encodeStarts.size > 64) this.#encodeStarts.clear();
    // The wire carries the capture time on the wall clock.
    const sent = this.#link?.send({ type: PacketType.VideoFrame, flags, timestampUs: wallClockUs(captureUs / 1000), payload });
    if (!sent) return;
    if (flags & 2) {
      this.stats.configFramesSent += 1;
      return;
    }
    if (flags & 1) {
      this.stats.keyframesSent += 1;
      // How many pictures went out between a request for a key picture and the key picture.
      for (const request of this.stats.keyRequests) request.picturesBefore ??= this.stats.framesSent - request.framesSent;
    }
    this.stats.framesSent += 1;
    if (this.stats.firstVideoSentMs === null) this.stats.firstVideoSentMs = performance.now();
    this.#meter.picture(performance.now(), payload.byteLength);
  }

  // An H.264 encoder that holds pictures back (Firefox 153's keeps about 40,
  // 1.4 s, whatever it is asked) is no use for a live camera: JPEG pictures
  // go out as soon as they are taken.
  #watchEncoderDelay() {
    const recent = this.stats.encodeMs.slice(-LAG_SAMPLES);
    if (this.#encoder?.codec !== 'h264' || recent.length < LAG_SAMPLES) {
      this.stats.encoderJudged ||= this.#encoder?.codec === 'mjpeg';
      return;
    }
    const delay = median(recent);
    this.stats.encoderJudged = true;
    if (delay <= MAX_ENCODER_DELAY_MS) return;
    this.onNote(`This browser's H.264 encoder holds pictures back ${Math.round(delay)} ms; sending JPEG pictures instead.`);
    this.#codecs = ['mjpeg'];
    this.state.codec = 'mjpeg';
    this.stats.encodeMs = [];
    this.#configureEncoder().then(() => this.#sendCapabilities()).catch((error) => this.#encoderFailed(error));
  }

  #sendAudio(payload) {
    if (!this.state.audio_enabled || !this.#link?.ready) return;
    if (this.#link.send({ type: PacketType.AudioFrame, flags: 0, timestampUs: wallClockUs(), payload })) this.stats.audioFramesSent += 1;
  }

  #encoderFailed(error) {
    this.onNote(`The encoder stopped: ${error.message}`);
    this.#encoder?.close();
    this.#encoder = null;
    if (this.state.codec === 'h264' && this.#codecs.includes('mjpeg')) {
      // Keep the picture going: JPEG pictures need no encoder of the browser's.
      this.#codecs = ['mjpeg'];
      this.state.codec = 'mjpeg';
    }
    this.#configureEncoder().then(() => this.#sendCapabilities()).catch(() => {});
  }

  // ---- the link ---------------------------------------------------------------

  #connect() {
    const links = new ReconnectingLink({
      url: streamUrl(this.#location, this.token),
      checkUrl: tokenCheckUrl(this.#location, this.token),
      name: describeDevice(navigator.userAgent).device_name,
    });
    this.#links = links;
    links.onConnecting = (retrying) => this.#status('connecting', retrying ? 'Reconnecting to the PC…' : 'Connecting to the PC…', 'warn');
    links.onReady = (hello) => {
      this.peerName = hello.client_name;
      this.stats.links += 1;
      this.#encoder?.requestKeyframe();
      this.#sendCapabilities();
      this.#telemetryTimer = setInterval(() => this.#sendTelemetry(), TELEMETRY_MS);
      this.#status('streaming', this.#streamingText(), 'ok');
    };
    links.onDropped = () => {
      clearInterval(this.#telemetryTimer);
      this.#status('connecting', this.#hidden ? 'Paused while this page is hidden' : 'The connection to the PC dropped. Reconnecting…', 'warn');
    };
    links.onRefused = () => {
      clearInterval(this.#telemetryTimer);
      this.#shutdown();
      this.#status('refused', 'This address is out of date.', 'bad');
    };
    links.onCommand = (command, sequence) => this.#commands.submit(command, sequence);
    links.onProblem = (text) => this.onNote(text);
    links.connect();
  }

  get #link() {
    return this.#links?.current ?? null;
  }

  #sendCapabilities() {
    const device = describeDevice(navigator.userAgent);
    const audio = this.#micTrack ? { sample_rate: 48000, channels: 1 } : null;
    const lenses = lensesFrom(this.#devices, this.#knownCaps);
    this.#link?.sendJson(PacketType.Capabilities, capabilitiesRecord({ ...device, codecs: this.#codecs, audio }, lenses, this.state));
  }

  #sendTelemetry() {
    syncWallClock();
    const rates = this.#meter.rates(performance.now());
    const settings = this.#camera.track?.getSettings() ?? null;
    const figures = telemetryFigures({ rates, dropped: this.#meter.dropped, settings, battery: this.#battery });
    this.#link?.sendJson(PacketType.Telemetry, telemetryRecord(figures));
    this.onFigures(this.#figures(rates));
  }

  #figures(rates = this.#meter.rates(performance.now())) {
    return { fps: rates.fps, codec: this.state.codec, width: this.state.width, height: this.state.height };
  }

  // ---- commands -----------------------------------------------------------------

  async #execute(command, sequence) {
    const context = {
      caps: this.#camera.track?.getCapabilities?.() ?? {},
      pointsOfInterest: Boolean(navigator.mediaDevices.getSupportedConstraints?.().pointsOfInterest),
      lenses: lensesFrom(this.#devices, this.#knownCaps),
      codecs: this.#codecs,
      audio: Boolean(this.#micTrack),
      state: this.state,
    };
    const plan = planCommand(command, context);
    if (plan.result === 'applied') {
      const before = { ...this.state };
      // The state takes the request first; the effect corrects it to what
      // the camera and encoder really do (a camera that cannot give the size
      // asked for streams its nearest).
      Object.assign(this.state, plan.state);
      try {
        if (plan.constraints) await this.#camera.applyConstraints(plan.constraints);
        await this.#effect(plan.effect);
      } catch (error) {
        this.state = before;
        return this.#acknowledge(command, sequence, 'failed', error.message || String(error));
      }
      const changed = Object.keys(this.state).some((key) => this.state[key] !== before[key]);
      if (changed) {
        this.onFigures(this.#figures());
        this.#sendCapabilities();
      }
    }
    if (plan.message) this.onNote(plan.message);
    return this.#acknowledge(command, sequence, plan.result, plan.message ?? '');
  }

  // Carries out a plan's effect with the camera state already updated.
  async #effect(effect) {
    if (effect === 'keyframe') {
      this.#encoder?.requestKeyframe();
      this.stats.keyRequests.push({ framesSent: this.stats.framesSent, picturesBefore: null });
      if (this.stats.keyRequests.length > 20) this.stats.keyRequests.shift();
    }
    if (effect === 'audio') {
      if (this.#audio) this.#audio.enabled = this.state.audio_enabled;
      if (this.stage === 'streaming') this.#status('streaming', this.#streamingText(), 'ok');
    }
    if (effect === 'bitrate') await this.#configureEncoder();
    if (effect === 'profile') {
      await this.#camera.applySize(this.state);
      await this.#configureEncoder();
    }
    if (effect === 'switch') await this.#openCamera(this.state.camera_id);
  }

  #acknowledge(command, sequence, result, message) {
    const ack = commandAck(command.cmd, sequence, result, message);
    this.stats.acks.push(ack);
    if (this.stats.acks.length > 100) this.stats.acks.shift();
    this.#link?.sendJson(PacketType.CommandAck, ack);
  }

  // Switch camera button: the next listed camera.
  async switchCamera() {
    const lenses = lensesFrom(this.#devices, this.#knownCaps);
    if (lenses.length < 2) return;
    const index = lenses.findIndex((lens) => lens.camera_id === this.state.camera_id);
    const next = lenses[(index + 1) % lenses.length];
    this.#commands.submit({ cmd: 'switch_camera', camera_id: next.camera_id, physical_id: null }, 0);
  }

  get cameraCount() {
    return this.#devices.filter((device) => device.kind === 'videoinput').length;
  }

  // ---- the page's life ------------------------------------------------------------

  #cameraEnded() {
    // The system took the camera away (the screen locked, another app): it
    // is opened again once the page is visible.
    if (!this.#hidden) this.#reopenCamera();
  }

  async #reopenCamera() {
    try {
      await this.#openCamera(this.state.camera_id || null, { withAudio: !this.#micTrack || this.#micTrack.readyState === 'ended' });
      this.#encoder?.requestKeyframe();
    } catch (error) {
      this.#status('failed', `The camera stopped: ${error.message}`, 'bad');
    }
  }

  #visibility() {
    if (document.visibilityState === 'hidden') {
      this.#hidden = true;
      if (this.#links) this.#status('paused', 'Paused while this page is hidden. Come back to this page to go on.', 'warn');
      return;
    }
    this.#hidden = false;
    this.#keepAwake();
    if (!this.#camera.track && this.#encoder === null) return; // not started
    if (this.#camera.track?.readyState === 'ended') this.#reopenCamera();
    this.#encoder?.requestKeyframe();
    if (this.#link?.ready) this.#status('streaming', this.#streamingText(), 'ok');
    else if (this.#links?.idle) this.#links.connect();
  }

  // Nothing more to stream here: the camera, the microphone and the wake lock go.
  #shutdown() {
    this.#commands.hold();
    this.#camera.stop();
    this.#micTrack?.stop();
    this.#audio?.close().catch(() => {});
    this.#encoder?.close();
    this.#encoder = null;
    this.#wakeLock?.release().catch(() => {});
    this.#wakeLock = null;
  }

  async #keepAwake() {
    try {
      this.#wakeLock = await navigator.wakeLock?.request('screen');
    } catch {
      this.#wakeLock = null; // the screen may dim; the stream goes on while the page is shown
    }
  }

  #streamingText() {
    const microphone = this.state.audio_enabled ? 'camera and microphone' : 'camera (microphone off)';
    return `Sending the ${microphone} to ${this.peerName || 'the PC'}`;
  }

  #status(stage, detail, tone = 'ok') {
    this.stage = stage;
    this.onStatus({ stage, detail, tone });
  }
}

const even = (n) => Math.max(2, Math.round(n / 2) * 2);
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
