// What this browser tells the PC about its cameras: the lenses it lists
// (front or back from the facing mode or the label), the video profiles the
// running track's size and frame-rate ranges allow, and the zoom, torch,
// focus, exposure and white-balance ranges of getCapabilities(). Lenses not
// opened yet are described by what is known of them (their label); their
// ranges follow once they have run. Pure functions.

const STANDARD_SIZES = [[640, 480], [1280, 720], [1920, 1080], [2560, 1440], [3840, 2160]];
const NS_PER_EXPOSURE_UNIT = 100000;

export function facingOf(facingMode, label = '') {
  const facing = Array.isArray(facingMode) ? facingMode[0] : facingMode;
  if (facing === 'user') return 'front';
  if (facing === 'environment') return 'back';
  if (/front|user|selfie|facetime/i.test(label)) return 'front';
  if (/back|rear|environment/i.test(label)) return 'back';
  return 'external';
}

// Standard sizes within the track's width and height ranges (either way
// round: a phone held upright reports a portrait range), at the highest
// frame rate the track allows.
export function profilesFrom(caps) {
  if (!caps?.width?.max || !caps?.height?.max) return [];
  const longSide = Math.max(caps.width.max, caps.height.max);
  const shortSide = Math.min(caps.width.max, caps.height.max);
  const maxFps = Math.max(1, Math.floor(caps.frameRate?.max ?? 30));
  const fits = STANDARD_SIZES.filter(([w, h]) => w <= longSide && h <= shortSide);
  const sizes = fits.length ? fits : [[longSide, shortSide]];
  return sizes.map(([width, height]) => ({ width, height, max_fps: maxFps, high_speed: false }));
}

// One lens record. `caps`: getCapabilities() of its track when it has run,
// else null.
export function lensFrom(device, index, caps) {
  const label = device.label || `Camera ${index + 1}`;
  const lens = {
    camera_id: device.deviceId || `camera-${index}`,
    physical_id: null,
    label,
    facing: facingOf(caps?.facingMode, label),
    focal_length_mm: 0,
    aperture: 0,
    sensor_orientation_deg: 0,
    min_zoom_ratio: caps?.zoom?.min ?? 1,
    max_zoom_ratio: caps?.zoom?.max ?? 1,
    supports_manual_sensor: Boolean(caps?.exposureMode?.includes?.('manual') && (caps.exposureTime || caps.iso)),
    iso_min: caps?.iso?.min ?? 0,
    iso_max: caps?.iso?.max ?? 0,
    exposure_time_min_ns: (caps?.exposureTime?.min ?? 0) * NS_PER_EXPOSURE_UNIT,
    exposure_time_max_ns: (caps?.exposureTime?.max ?? 0) * NS_PER_EXPOSURE_UNIT,
    ev_min: 0,
    ev_max: 0,
    ev_step: 0,
    min_focus_distance_diopters: caps?.focusDistance?.min > 0 ? 1 / caps.focusDistance.min : 0,
    has_flash: caps?.torch === true,
    max_torch_strength: caps?.torch === true ? 1 : 0,
    supports_ois: false,
    supports_eis: false,
    supports_hdr10: false,
    supported_profiles: profilesFrom(caps),
  };
  const ev = caps?.exposureCompensation;
  if (ev?.step > 0) {
    lens.ev_min = Math.ceil(ev.min / ev.step);
    lens.ev_max = Math.floor(ev.max / ev.step);
    lens.ev_step = ev.step;
  }
  return lens;
}

// Every listed camera; `knownCaps` maps deviceId → getCapabilities() of
// lenses that have run.
export function lensesFrom(devices, knownCaps) {
  return devices
    .filter((device) => device.kind === 'videoinput')
    .map((device, index) => lensFrom(device, index, knownCaps.get(device.deviceId) ?? null));
}

// Which browser and phone this is, for the PC's "connected to" line.
export function describeDevice(userAgent) {
  const ua = String(userAgent);
  const model = /iPhone/.test(ua) ? 'iPhone' : /iPad/.test(ua) ? 'iPad' : /Android/.test(ua) ? 'Android phone' : /Linux/.test(ua) ? 'Linux' : /Windows/.test(ua) ? 'Windows' : /Mac OS X/.test(ua) ? 'Mac' : 'Device';
  const browser = /Firefox\/(\d+)/.exec(ua) ? `Firefox ${/Firefox\/(\d+)/.exec(ua)[1]}`
    : /Edg\/(\d+)/.exec(ua) ? `Edge ${/Edg\/(\d+)/.exec(ua)[1]}`
      : /Chrom(?:e|ium)\/(\d+)/.exec(ua) ? `Chrome ${/Chrom(?:e|ium)\/(\d+)/.exec(ua)[1]}`
        : /Version\/(\d+)[^ ]* .*Safari/.exec(ua) ? `Safari ${/Version\/(\d+)/.exec(ua)[1]}` : 'Browser';
  return { device_name: `${model} (${browser})`, manufacturer: browser.split(' ')[0], model, app_version: `web page, ${browser}` };
}
