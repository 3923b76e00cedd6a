// The phone's own view of the stream, as far as a browser knows it: the
// frame rate and bit rate it actually sent (measured here), the pictures it
// dropped, the battery where the Battery API exists, the exposure, focus and
// zoom the track reports. Whatever the browser does not tell stays 0 (the
// Wi-Fi signal is left out: unknown). StreamMeter is owned by the page's
// stream; figures() is pure.

const NS_PER_EXPOSURE_UNIT = 100000;
const WINDOW_MS = 2000;

// Counts pictures and bytes sent over the last two seconds.
export class StreamMeter {
  #sent = []; // [time ms, bytes] of each video frame sent
  dropped = 0;

  picture(atMs, bytes) {
    this.#sent.push([atMs, bytes]);
    this.#trim(atMs);
  }

  drop() {
    this.dropped += 1;
  }

  // { fps, kbps } over the window ending at `nowMs`.
  rates(nowMs) {
    this.#trim(nowMs);
    if (this.#sent.length < 2) return { fps: 0, kbps: 0 };
    const span = (nowMs - this.#sent[0][0]) / 1000;
    if (span <= 0) return { fps: 0, kbps: 0 };
    const bytes = this.#sent.reduce((sum, [, b]) => sum + b, 0);
    return { fps: (this.#sent.length - 1) / span, kbps: (bytes * 8) / 1000 / span };
  }

  #trim(nowMs) {
    while (this.#sent.length && this.#sent[0][0] < nowMs - WINDOW_MS) this.#sent.shift();
  }
}

// The Telemetry figures from the meter's rates, the track's settings (null
// without a camera) and the battery (null without the Battery API).
export function telemetryFigures({ rates, dropped, settings, battery }) {
  const figures = {
    actual_fps: rates.fps,
    bitrate_kbps: rates.kbps,
    dropped_frames: dropped,
    battery_percent: 0,
    is_charging: false,
    thermal_celsius: 0,
    current_iso: settings?.iso ?? 0,
    current_exposure_ns: (settings?.exposureTime ?? 0) * NS_PER_EXPOSURE_UNIT,
    current_focus_diopters: settings?.focusDistance > 0 ? 1 / settings.focusDistance : 0,
    current_zoom: settings?.zoom ?? 1,
  };
  if (battery && Number.isFinite(battery.level)) {
    figures.battery_percent = battery.level * 100;
    figures.is_charging = Boolean(battery.charging);
  }
  return figures;
}
