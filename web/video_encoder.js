// The page's video encoders. H264Encoder: WebCodecs in real-time mode,
// Annex B out, a codec string whose level fits the size; each key picture
// goes out as a codec-configuration frame (SPS, PPS) followed by the
// picture, as the PC's decoders expect. JpegEncoder: one canvas JPEG per
// picture, for browsers without an H.264 encoder. Both hand finished
// frames ({ flags, payload, captureUs: the picture's time stamp }) to
// `onFrame`, in order.
// Owned by the page's stream; configure again to change size, rate or bit rate.

import { FLAG_CODEC_CONFIG, FLAG_KEYFRAME, videoFlags } from './protocol.js';
import { splitParameterSets } from './annexb.js';
import { codecStrings } from './h264_level.js';

// The first configuration of `codecs` this browser accepts, or null.
async function supportedConfig(base, codecs) {
  for (const codec of codecs) {
    const config = { ...base, codec };
    try {
      const { supported } = await VideoEncoder.isConfigSupported(config);
      if (supported) return config;
    } catch {
      // a codec string this browser cannot parse: try the next
    }
  }
  return null;
}

function h264Config({ width, height, fps, bitrateKbps }) {
  return {
    width,
    height,
    framerate: fps,
    bitrate: bitrateKbps * 1000,
    bitrateMode: 'constant',
    latencyMode: 'realtime',
    avc: { format: 'annexb' },
  };
}

// Whether this browser can encode H.264 at this size at all.
export async function canEncodeH264(width = 1280, height = 720) {
  if (typeof VideoEncoder === 'undefined') return false;
  const config = await supportedConfig(h264Config({ width, height, fps: 30, bitrateKbps: 4000 }), codecStrings(width, height, 30, 4000));
  return config !== null;
}

export class H264Encoder {
  codec = 'h264';
  #encoder = null;
  #config = null;
  #parameterSets = null; // the latest, sent before every key picture
  #onFrame;
  #onError;
  #forceKey = true;
  #keyAskedAt = null; // time stamp of the picture that carries the request, until it is answered
  #sinceKey = 0;

  constructor(onFrame, onError) {
    this.#onFrame = onFrame;
    this.#onError = onError;
  }

  get configured() {
    return this.#config;
  }

  // Pictures waiting inside the encoder.
  get queued() {
    return this.#encoder?.encodeQueueSize ?? 0;
  }

  // Throws when no codec string of this size is accepted.
  async configure(settings) {
    const base = h264Config(settings);
    const config = await supportedConfig(base, codecStrings(settings.width, settings.height, settings.fps, settings.bitrateKbps));
    if (!config) throw new Error(`this browser cannot encode H.264 at ${settings.width}x${settings.height}`);
    if (!this.#encoder || this.#encoder.state === 'closed') {
      this.#encoder = new VideoEncoder({ output: (chunk) => this.#output(chunk), error: (e) => this.#onError(e) });
    }
    this.#encoder.configure(config);
    this.#config = { ...settings, codecString: config.codec };
    this.#forceKey = true;
    this.#keyAskedAt = null;
  }

  requestKeyframe() {
    this.#forceKey = true;
  }

  // Encodes `frame` (a VideoFrame, closed here) with the key-frame interval
  // counted in pictures. A key picture asked for stays asked for until one
  // comes out: an encoder may drop the very picture that carried the request
  // (under rate control), and the request then goes with the
  // next one.
  encode(frame, keyframeIntervalFrames) {
    if (this.#sinceKey + 1 >= keyframeIntervalFrames) this.#forceKey = true;
    const key = this.#forceKey && this.#keyAskedAt === null;
    if (key) this.#keyAskedAt = frame.timestamp;
    this.#sinceKey += 1;
    try {
      this.#encoder.encode(frame, { keyFrame: key });
    } finally {
      frame.close();
    }
  }

  close() {
    if (this.#encoder && this.#encoder.state !== 'closed') this.#encoder.close();
    this.#encoder = null;
  }

  #output(chunk) {
    const bytes = new Uint8Array(chunk.byteLength);
    chunk.copyTo(bytes);
    const captureUs = chunk.timestamp;
    if (chunk.type === 'key') {
      this.#forceKey = false;
      this.#keyAskedAt = null;
      this.#sinceKey = 0;
    } else if (this.#keyAskedAt !== null && captureUs >= this.#keyAskedAt) {
      this.#keyAskedAt = null; // the request was not taken: ask again with the next picture
    }
    if (chunk.type !== 'key') {
      this.#onFrame({ flags: videoFlags('h264'), payload: bytes, captureUs });
      return;
    }
    const { parameterSets, picture } = splitParameterSets(bytes);
    if (parameterSets.length) this.#parameterSets = parameterSets;
    if (this.#parameterSets) this.#onFrame({ flags: videoFlags('h264') | FLAG_CODEC_CONFIG, payload: this.#parameterSets, captureUs });
    this.#onFrame({ flags: videoFlags('h264') | FLAG_KEYFRAME, payload: picture, captureUs });
  }
}

// MJPEG: every picture a JPEG of its own (a key picture).
export class JpegEncoder {
  codec = 'mjpeg';
  #canvas = null;
  #context = null;
  #busy = 0;
  #config = null;
  #onFrame;
  #onError;

  constructor(onFrame, onError) {
    this.#onFrame = onFrame;
    this.#onError = onError;
  }

  get configured() {
    return this.#config;
  }

  get queued() {
    return this.#busy;
  }

  async configure(settings) {
    this.#canvas = typeof OffscreenCanvas !== 'undefined' ? new OffscreenCanvas(settings.width, settings.height) : Object.assign(document.createElement('canvas'), { width: settings.width, height: settings.height });
    this.#context = this.#canvas.getContext('2d', { alpha: false });
    this.#config = { ...settings, codecString: 'image/jpeg' };
  }

  requestKeyframe() {}

  encode(frame) {
    const { width, height } = this.#canvas;
    // A VideoFrame, or where the browser has none the <video> element itself.
    this.#context.drawImage(frame.source ?? frame, 0, 0, width, height);
    const captureUs = frame.timestamp;
    frame.close();
    this.#busy += 1;
    const blob = this.#canvas.convertToBlob
      ? this.#canvas.convertToBlob({ type: 'image/jpeg', quality: 0.85 })
      : new Promise((resolve) => this.#canvas.toBlob(resolve, 'image/jpeg', 0.85));
    blob.then((b) => b.arrayBuffer())
      .then((buffer) => this.#onFrame({ flags: videoFlags('mjpeg') | FLAG_KEYFRAME, payload: new Uint8Array(buffer), captureUs }))
      .catch((e) => this.#onError(e))
      .finally(() => { this.#busy -= 1; });
  }

  close() {
    this.#canvas = null;
    this.#context = null;
  }
}
