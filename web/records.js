// The JSON records the page sends and reads, with the receiver's field names
// in its field order: the HelloAck, the capabilities with their lenses,
// profiles and camera state, the telemetry, the commands and their
// acknowledgements. Integers go out as integers (the receiver refuses a
// fraction in an integer field); every required field is always written.
// Pure functions over plain objects.

import { PacketType, encodeFrame } from './protocol.js';

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: true });

export const CODECS = ['h264', 'h265', 'mjpeg'];
export const EXPOSURE_MODES = ['auto', 'manual'];
export const FOCUS_MODES = ['continuous_video', 'auto', 'manual', 'infinity'];
export const WHITE_BALANCE_MODES = ['auto', 'daylight', 'cloudy', 'incandescent', 'fluorescent', 'shade', 'manual_kelvin'];
export const STABILIZATION_MODES = ['off', 'optical', 'electronic', 'hybrid'];

const uint = (value) => Math.max(0, Math.round(Number(value) || 0));
const int = (value) => Math.round(Number(value) || 0);
const float = (value) => (Number.isFinite(Number(value)) ? Number(value) : 0);

export function jsonPayload(record) {
  return encoder.encode(JSON.stringify(record));
}

export function jsonFrame(type, record, sequence, timestampUs) {
  return encodeFrame({ type, sequence, timestampUs, payload: jsonPayload(record) });
}

// The phone's answer to Hello. The page offers no end-to-end encryption (the
// secure WebSocket protects the link), so its key field carries no key.
export function helloAck(clientName) {
  return {
    client_name: String(clientName),
    role: 'phone',
    public_key_hex: '0'.repeat(64),
    supports_e2ee: false,
  };
}

// The desktop's Hello; throws when the payload is no hello record.
export function parseHello(payload) {
  const record = JSON.parse(decoder.decode(payload));
  for (const field of ['client_name', 'role', 'public_key_hex', 'supports_e2ee']) {
    if (!(field in record)) throw new Error(`missing field \`${field}\``);
  }
  return record;
}

export function videoProfile({ width, height, max_fps, high_speed = false }) {
  return { width: uint(width), height: uint(height), max_fps: uint(max_fps), high_speed: Boolean(high_speed) };
}

export function lensInfo(lens) {
  return {
    camera_id: String(lens.camera_id),
    physical_id: lens.physical_id ?? null,
    label: String(lens.label),
    facing: lens.facing,
    focal_length_mm: float(lens.focal_length_mm),
    aperture: float(lens.aperture),
    sensor_orientation_deg: uint(lens.sensor_orientation_deg),
    min_zoom_ratio: float(lens.min_zoom_ratio ?? 1),
    max_zoom_ratio: float(lens.max_zoom_ratio ?? 1),
    supports_manual_sensor: Boolean(lens.supports_manual_sensor),
    iso_min: uint(lens.iso_min),
    iso_max: uint(lens.iso_max),
    exposure_time_min_ns: uint(lens.exposure_time_min_ns),
    exposure_time_max_ns: uint(lens.exposure_time_max_ns),
    ev_min: int(lens.ev_min),
    ev_max: int(lens.ev_max),
    ev_step: float(lens.ev_step),
    min_focus_distance_diopters: float(lens.min_focus_distance_diopters),
    has_flash: Boolean(lens.has_flash),
    max_torch_strength: uint(lens.max_torch_strength),
    supports_ois: Boolean(lens.supports_ois),
    supports_eis: Boolean(lens.supports_eis),
    supports_hdr10: Boolean(lens.supports_hdr10),
    supported_profiles: (lens.supported_profiles ?? []).map(videoProfile),
  };
}

// The camera state a fresh page starts from; the camera fills in the rest.
export function initialCameraState() {
  return {
    camera_id: '',
    physical_id: null,
    width: 1280,
    height: 720,
    fps: 30,
    codec: 'h264',
    bitrate_kbps: 4000,
    keyframe_interval_sec: 2,
    zoom_ratio: 1,
    exposure_mode: 'auto',
    ev_compensation: 0,
    manual_iso: 100,
    manual_exposure_ns: 16666666,
    ae_lock: false,
    focus_mode: 'continuous_video',
    manual_focus_diopters: 0,
    white_balance_mode: 'auto',
    manual_kelvin: 5500,
    awb_lock: false,
    stabilization: 'off',
    torch_enabled: false,
    torch_strength: 0,
    hdr_enabled: false,
    rotation_deg: 0,
    mirror_horizontal: false,
    mirror_vertical: false,
    audio_enabled: true,
  };
}

export function cameraStateRecord(state) {
  return {
    camera_id: String(state.camera_id),
    physical_id: state.physical_id ?? null,
    width: uint(state.width),
    height: uint(state.height),
    fps: uint(state.fps),
    codec: state.codec,
    bitrate_kbps: uint(state.bitrate_kbps),
    keyframe_interval_sec: uint(state.keyframe_interval_sec),
    zoom_ratio: float(state.zoom_ratio),
    exposure_mode: state.exposure_mode,
    ev_compensation: int(state.ev_compensation),
    manual_iso: uint(state.manual_iso),
    manual_exposure_ns: uint(state.manual_exposure_ns),
    ae_lock: Boolean(state.ae_lock),
    focus_mode: state.focus_mode,
    manual_focus_diopters: float(state.manual_focus_diopters),
    white_balance_mode: state.white_balance_mode,
    manual_kelvin: uint(state.manual_kelvin),
    awb_lock: Boolean(state.awb_lock),
    stabilization: state.stabilization,
    torch_enabled: Boolean(state.torch_enabled),
    torch_strength: uint(state.torch_strength),
    hdr_enabled: Boolean(state.hdr_enabled),
    rotation_deg: uint(state.rotation_deg),
    mirror_horizontal: Boolean(state.mirror_horizontal),
    mirror_vertical: Boolean(state.mirror_vertical),
    audio_enabled: Boolean(state.audio_enabled),
  };
}

// `device`: { device_name, manufacturer, model, app_version, codecs, audio:
// { sample_rate, channels } or null }; `lenses` as lensInfo takes them.
export function capabilitiesRecord(device, lenses, state) {
  return {
    device_name: String(device.device_name),
    manufacturer: String(device.manufacturer),
    model: String(device.model),
    android_sdk: 0,
    app_version: String(device.app_version),
    supported_codecs: device.codecs.filter((codec) => CODECS.includes(codec)),
    supports_audio: Boolean(device.audio),
    audio_sample_rate: uint(device.audio?.sample_rate ?? 0),
    audio_channels: uint(device.audio?.channels ?? 1),
    cameras: lenses.map(lensInfo),
    active_state: cameraStateRecord(state),
  };
}

// `figures` holds what the browser knows; what it does not know is 0 (or,
// for the Wi-Fi signal, left out).
export function telemetryRecord(figures) {
  const record = {
    actual_fps: float(figures.actual_fps),
    bitrate_kbps: uint(figures.bitrate_kbps),
    dropped_frames: uint(figures.dropped_frames),
    battery_percent: Math.min(100, uint(figures.battery_percent)),
    is_charging: Boolean(figures.is_charging),
    thermal_celsius: float(figures.thermal_celsius),
    current_iso: uint(figures.current_iso),
    current_exposure_ns: uint(figures.current_exposure_ns),
    current_focus_diopters: float(figures.current_focus_diopters),
    current_zoom: float(figures.current_zoom ?? 1),
  };
  if (Number.isFinite(figures.wifi_rssi_dbm)) record.wifi_rssi_dbm = int(figures.wifi_rssi_dbm);
  return record;
}

// One Command payload as { cmd, ...arguments }; throws on a payload that is
// no JSON object with a known "cmd".
const COMMAND_NAMES = new Set([
  'switch_camera', 'set_stream_profile', 'set_bitrate', 'set_zoom', 'set_exposure_mode',
  'set_manual_exposure', 'set_exposure_compensation', 'set_ae_lock', 'set_focus_mode', 'set_manual_focus',
  'tap_to_focus', 'set_white_balance', 'set_awb_lock', 'set_stabilization', 'set_torch', 'set_hdr',
  'set_transform', 'set_audio_enabled', 'request_keyframe',
]);

export function parseCommand(payload) {
  const command = JSON.parse(decoder.decode(payload));
  if (command === null || typeof command !== 'object' || Array.isArray(command)) throw new Error('a command is a JSON object');
  if (!COMMAND_NAMES.has(command.cmd)) throw new Error(`unknown command "${command.cmd}"`);
  return command;
}

// The acknowledgement of one command: "applied", or "unsupported" / "failed"
// with a plain text saying why. The receiver does not read it; it says, for
// anyone who looks at the stream, what became of the command.
export function commandAck(cmd, sequence, result, message = '') {
  const record = { cmd, sequence: uint(sequence), result };
  if (message) record.message = message;
  return record;
}

export function ackFrame(ack, sequence, timestampUs) {
  return jsonFrame(PacketType.CommandAck, ack, sequence, timestampUs);
}
