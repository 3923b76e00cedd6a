// What each camera command becomes in a browser: a plan of constraints for
// MediaStreamTrack.applyConstraints (from what getCapabilities() offers), a
// change of the camera state and an effect on the stream — or, where the
// browser offers no such control, an "unsupported" answer with a plain text.
// planCommand is pure; CommandRunner keeps the order and holds commands that
// arrive before the camera runs.

const clamp = (value, range) => Math.min(Math.max(value, range.min ?? value), range.max ?? value);
const has = (list, value) => Array.isArray(list) && list.includes(value);

const unsupported = (message) => ({ result: 'unsupported', message });
const applied = (state = {}, extra = {}) => ({ result: 'applied', state, ...extra });

// Colour temperatures of the named white balance presets, in kelvin.
export const PRESET_KELVIN = { daylight: 5500, cloudy: 6500, incandescent: 2850, fluorescent: 4000, shade: 7500 };

// Exposure time: the browser counts in units of 100 microseconds.
const NS_PER_EXPOSURE_UNIT = 100000;

function lockMode(modes) {
  if (has(modes, 'single-shot')) return 'single-shot';
  if (has(modes, 'manual')) return 'manual';
  return null;
}

const planners = {
  switch_camera(c, ctx) {
    if (!ctx.lenses.some((lens) => lens.camera_id === c.camera_id)) {
      return { result: 'failed', message: `this phone has no camera "${c.camera_id}"` };
    }
    return applied({ camera_id: c.camera_id, physical_id: null }, { effect: 'switch' });
  },
  set_stream_profile(c, ctx) {
    const state = { width: c.width, height: c.height, fps: c.fps, bitrate_kbps: c.bitrate_kbps };
    const codecs = ctx.codecs;
    if (codecs.includes(c.codec)) {
      return applied({ ...state, codec: c.codec }, { effect: 'profile' });
    }
    const fallback = codecs[0];
    return applied({ ...state, codec: fallback }, {
      effect: 'profile',
      message: `this browser cannot encode ${c.codec.toUpperCase()}; streaming ${fallback.toUpperCase()}`,
    });
  },
  set_bitrate(c, ctx) {
    if (!ctx.codecs.includes('h264')) return applied({ bitrate_kbps: c.bitrate_kbps }, { message: 'JPEG pictures have no bit rate to change' });
    return applied({ bitrate_kbps: c.bitrate_kbps }, { effect: 'bitrate' });
  },
  request_keyframe: () => applied({}, { effect: 'keyframe' }),
  set_audio_enabled(c, ctx) {
    if (c.enabled && !ctx.audio) return unsupported('no microphone is available to this page');
    return applied({ audio_enabled: Boolean(c.enabled) }, { effect: 'audio' });
  },
  // Rotation and mirrors are applied by the PC; the phone only remembers them.
  set_transform: (c) => applied({ rotation_deg: ((c.rotation_deg % 360) + 360) % 360, mirror_horizontal: c.mirror_horizontal, mirror_vertical: c.mirror_vertical }),
  set_zoom(c, { caps }) {
    if (!caps.zoom) return unsupported('this browser cannot zoom this camera');
    if (!Number.isFinite(c.ratio)) return { result: 'failed', message: 'the zoom ratio is not a number' };
    const zoom = clamp(c.ratio, caps.zoom);
    return applied({ zoom_ratio: zoom }, { constraints: { zoom } });
  },
  set_exposure_mode(c, { caps }) {
    const mode = c.mode === 'manual' ? 'manual' : 'continuous';
    if (!has(caps.exposureMode, mode)) return unsupported(`this browser offers no ${c.mode} exposure for this camera`);
    return applied({ exposure_mode: c.mode }, { constraints: { exposureMode: mode } });
  },
  set_manual_exposure(c, { caps }) {
    if (!has(caps.exposureMode, 'manual') || !(caps.exposureTime || caps.iso)) {
      return unsupported('this browser offers no manual exposure for this camera');
    }
    const constraints = { exposureMode: 'manual' };
    const state = { exposure_mode: 'manual', manual_iso: c.iso, manual_exposure_ns: c.exposure_time_ns };
    if (caps.exposureTime) {
      constraints.exposureTime = clamp(c.exposure_time_ns / NS_PER_EXPOSURE_UNIT, caps.exposureTime);
      state.manual_exposure_ns = Math.round(constraints.exposureTime * NS_PER_EXPOSURE_UNIT);
    }
    if (caps.iso) {
      constraints.iso = clamp(c.iso, caps.iso);
      state.manual_iso = constraints.iso;
    }
    return applied(state, { constraints });
  },
  set_exposure_compensation(c, { caps }) {
    const range = caps.exposureCompensation;
    if (!range || !(range.step > 0)) return unsupported('this browser offers no exposure compensation for this camera');
    const steps = clamp(c.ev_steps, { min: Math.ceil(range.min / range.step), max: Math.floor(range.max / range.step) });
    return applied({ ev_compensation: steps }, { constraints: { exposureCompensation: steps * range.step } });
  },
  set_ae_lock(c, { caps }) {
    const mode = c.locked ? lockMode(caps.exposureMode) : (has(caps.exposureMode, 'continuous') ? 'continuous' : null);
    if (!mode) return unsupported('this browser cannot lock the exposure of this camera');
    return applied({ ae_lock: Boolean(c.locked) }, { constraints: { exposureMode: mode } });
  },
  set_focus_mode(c, { caps }) {
    if (c.mode === 'infinity') {
      if (!has(caps.focusMode, 'manual') || !caps.focusDistance) return unsupported('this browser cannot set the focus distance of this camera');
      return applied({ focus_mode: 'infinity', manual_focus_diopters: 0 }, { constraints: { focusMode: 'manual', focusDistance: caps.focusDistance.max } });
    }
    const mode = { continuous_video: 'continuous', auto: 'single-shot', manual: 'manual' }[c.mode];
    if (!has(caps.focusMode, mode)) return unsupported(`this browser offers no ${c.mode.replace('_', ' ')} focus for this camera`);
    return applied({ focus_mode: c.mode }, { constraints: { focusMode: mode } });
  },
  set_manual_focus(c, { caps }) {
    if (!has(caps.focusMode, 'manual') || !caps.focusDistance) return unsupported('this browser cannot set the focus distance of this camera');
    // Diopters are 1 / metres; 0 is infinity, the farthest distance the camera takes.
    const metres = c.diopters > 0 ? clamp(1 / c.diopters, caps.focusDistance) : caps.focusDistance.max;
    const diopters = c.diopters > 0 ? 1 / metres : 0;
    return applied({ focus_mode: 'manual', manual_focus_diopters: diopters }, { constraints: { focusMode: 'manual', focusDistance: metres } });
  },
  tap_to_focus(c, { caps, pointsOfInterest }) {
    const mode = has(caps.focusMode, 'single-shot') ? 'single-shot' : (has(caps.focusMode, 'continuous') ? 'continuous' : null);
    if (!pointsOfInterest || !mode) return unsupported('this browser cannot focus on a point of the picture');
    const point = { x: clamp(c.norm_x, { min: 0, max: 1 }), y: clamp(c.norm_y, { min: 0, max: 1 }) };
    return applied({}, { constraints: { pointsOfInterest: [point], focusMode: mode } });
  },
  set_white_balance(c, { caps, state }) {
    if (c.mode === 'auto') {
      if (!has(caps.whiteBalanceMode, 'continuous')) return unsupported('this browser offers no automatic white balance for this camera');
      return applied({ white_balance_mode: 'auto' }, { constraints: { whiteBalanceMode: 'continuous' } });
    }
    if (!has(caps.whiteBalanceMode, 'manual') || !caps.colorTemperature) {
      return unsupported('this browser cannot set the colour temperature of this camera');
    }
    const wanted = c.mode === 'manual_kelvin' ? (c.kelvin ?? state.manual_kelvin) : PRESET_KELVIN[c.mode];
    const kelvin = clamp(wanted, caps.colorTemperature);
    const changes = { white_balance_mode: c.mode };
    if (c.mode === 'manual_kelvin') changes.manual_kelvin = kelvin;
    return applied(changes, { constraints: { whiteBalanceMode: 'manual', colorTemperature: kelvin } });
  },
  set_awb_lock(c, { caps }) {
    const mode = c.locked ? lockMode(caps.whiteBalanceMode) : (has(caps.whiteBalanceMode, 'continuous') ? 'continuous' : null);
    if (!mode) return unsupported('this browser cannot lock the white balance of this camera');
    return applied({ awb_lock: Boolean(c.locked) }, { constraints: { whiteBalanceMode: mode } });
  },
  set_stabilization: () => unsupported('browsers offer no control of video stabilisation'),
  set_torch(c, { caps }) {
    if (caps.torch !== true) return unsupported('this browser cannot switch this camera\'s torch');
    const enabled = Boolean(c.enabled);
    // Browsers switch the torch on or off; there is one strength.
    return applied({ torch_enabled: enabled, torch_strength: enabled ? 1 : 0 }, { constraints: { torch: enabled } });
  },
  set_hdr: () => unsupported('browsers offer no control of HDR video'),
};

// The plan for `command` given `context`: { caps (getCapabilities() of the
// running track, {} when none), pointsOfInterest (whether the browser knows
// that constraint), lenses, codecs (that this page can encode, preferred
// first), audio (a microphone runs), state (the camera state) }.
// Result: { result: "applied" | "unsupported" | "failed", message?, state
// changes?, constraints?, effect?: "switch" | "profile" | "bitrate" |
// "keyframe" | "audio" }.
export function planCommand(command, context) {
  const planner = planners[command.cmd];
  if (!planner) return unsupported(`unknown command "${command.cmd}"`);
  return planner(command, context);
}

// Runs commands one after another, in the order they came. Until the camera
// runs (start) they wait in order: the PC sends its first commands right
// after the handshake, before the browser has opened the camera.
export class CommandRunner {
  #pending = [];
  #execute = null;
  #chain = Promise.resolve();

  // `execute(command, sequence)` returns (a promise of) the acknowledgement.
  submit(command, sequence) {
    if (!this.#execute) {
      this.#pending.push([command, sequence]);
      return;
    }
    this.#run(command, sequence);
  }

  get waiting() {
    return this.#pending.length;
  }

  // The camera runs: commands from now on (and those that waited) go to `execute`.
  start(execute) {
    this.#execute = execute;
    const waiting = this.#pending.splice(0);
    for (const [command, sequence] of waiting) this.#run(command, sequence);
    return this.#chain;
  }

  // The camera stopped (switching, the page hidden): hold commands again.
  hold() {
    this.#execute = null;
  }

  // Settles once every command handed over so far has run.
  idle() {
    return this.#chain;
  }

  #run(command, sequence) {
    const execute = this.#execute;
    this.#chain = this.#chain.then(() => execute(command, sequence)).catch(() => {});
  }
}
