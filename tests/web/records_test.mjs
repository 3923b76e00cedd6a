// The records the page sends, read the way the receiver reads them: every
// required field present, integers without fractions, the field order of
// the receiver's own writer, honest zeros where the browser knows nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { capabilitiesRecord, commandAck, helloAck, initialCameraState, parseCommand, telemetryRecord } from '../../web/records.js';
import { lensesFrom, profilesFrom, facingOf, describeDevice } from '../../web/capabilities.js';
import { StreamMeter, telemetryFigures } from '../../web/telemetry.js';

const text = (record) => JSON.stringify(record);

test('HelloAck: the phone\'s four fields, no encryption', () => {
  assert.equal(text(helloAck('Android phone (Chrome 156)')),
    '{"client_name":"Android phone (Chrome 156)","role":"phone","public_key_hex":"0000000000000000000000000000000000000000000000000000000000000000","supports_e2ee":false}');
});

test('capabilities of a browser camera, in the receiver\'s field order', () => {
  const devices = [
    { kind: 'audioinput', deviceId: 'mic', label: 'Microphone' },
    { kind: 'videoinput', deviceId: 'cam-a', label: 'camera2 1, facing front' },
    { kind: 'videoinput', deviceId: 'cam-b', label: 'camera2 0, facing back' },
  ];
  const running = { width: { min: 1, max: 1920 }, height: { min: 1, max: 1080 }, frameRate: { min: 1, max: 30.000030517578125 }, facingMode: ['environment'], zoom: { min: 1, max: 5 }, torch: true, exposureCompensation: { min: -2, max: 2, step: 0.5 } };
  const lenses = lensesFrom(devices, new Map([['cam-b', running]]));
  const state = { ...initialCameraState(), camera_id: 'cam-b', width: 1280.4 };
  const record = capabilitiesRecord({ ...describeDevice('Mozilla/5.0 (Linux; Android 14) Chrome/156.0 Mobile'), codecs: ['h264', 'mjpeg', 'vp8'], audio: { sample_rate: 48000, channels: 1 } }, lenses, state);
  assert.deepEqual(Object.keys(record), ['device_name', 'manufacturer', 'model', 'android_sdk', 'app_version', 'supported_codecs', 'supports_audio', 'audio_sample_rate', 'audio_channels', 'cameras', 'active_state']);
  assert.equal(record.device_name, 'Android phone (Chrome 156)');
  assert.deepEqual(record.supported_codecs, ['h264', 'mjpeg']);
  assert.equal(record.cameras.length, 2);
  const [front, back] = record.cameras;
  assert.equal(front.facing, 'front');
  assert.deepEqual(front.supported_profiles, []); // not opened yet: nothing known of its ranges
  assert.equal(back.facing, 'back');
  assert.deepEqual(back.supported_profiles.map((p) => `${p.width}x${p.height}@${p.max_fps}`), ['640x480@30', '1280x720@30', '1920x1080@30']);
  assert.equal(back.max_zoom_ratio, 5);
  assert.equal(back.has_flash, true);
  assert.deepEqual([back.ev_min, back.ev_max, back.ev_step], [-4, 4, 0.5]);
  assert.equal(record.active_state.width, 1280);
  assert.equal(Object.keys(record.active_state).length, 27);
  assert.equal(Object.keys(back).length, 24);
  // Every integer field of the receiver's reader is a whole number.
  const integers = ['width', 'height', 'max_fps', 'sensor_orientation_deg', 'iso_min', 'iso_max', 'exposure_time_min_ns', 'exposure_time_max_ns', 'ev_min', 'ev_max', 'max_torch_strength', 'fps', 'bitrate_kbps', 'keyframe_interval_sec', 'manual_iso', 'manual_exposure_ns', 'manual_kelvin', 'torch_strength', 'rotation_deg', 'android_sdk', 'audio_sample_rate', 'audio_channels'];
  JSON.parse(text(record), (key, value) => {
    if (integers.includes(key)) assert.ok(Number.isInteger(value), `${key} = ${value}`);
    return value;
  });
});

test('facing from the facing mode, else from the label; profiles from portrait ranges too', () => {
  assert.equal(facingOf('user', 'Back camera'), 'front');
  assert.equal(facingOf(undefined, 'Rear Camera'), 'back');
  assert.equal(facingOf(undefined, 'fake_device_0'), 'external');
  assert.deepEqual(profilesFrom({ width: { max: 720 }, height: { max: 1280 }, frameRate: { max: 60 } }).map((p) => [p.width, p.height, p.max_fps]),
    [[640, 480, 60], [1280, 720, 60]]);
  assert.deepEqual(profilesFrom({}), []);
});

test('telemetry: what the browser measured, zeros for what it does not know, no Wi-Fi field', () => {
  const bare = telemetryRecord(telemetryFigures({ rates: { fps: 29.7, kbps: 3999.6 }, dropped: 2, settings: null, battery: null }));
  assert.equal(text(bare), '{"actual_fps":29.7,"bitrate_kbps":4000,"dropped_frames":2,"battery_percent":0,"is_charging":false,"thermal_celsius":0,"current_iso":0,"current_exposure_ns":0,"current_focus_diopters":0,"current_zoom":1}');
  const phone = telemetryRecord(telemetryFigures({ rates: { fps: 30, kbps: 0 }, dropped: 0, settings: { iso: 400, exposureTime: 166.5, focusDistance: 0.5, zoom: 2 }, battery: { level: 0.57, charging: true } }));
  assert.equal(phone.battery_percent, 57);
  assert.equal(phone.is_charging, true);
  assert.equal(phone.current_iso, 400);
  assert.equal(phone.current_exposure_ns, 16650000);
  assert.equal(phone.current_focus_diopters, 2);
  assert.equal(phone.current_zoom, 2);
});

test('the stream meter counts pictures and bytes over its window', () => {
  const meter = new StreamMeter();
  for (let i = 0; i <= 30; ++i) meter.picture(1000 + i * (1000 / 30), 5000);
  const { fps, kbps } = meter.rates(2000);
  assert.ok(Math.abs(fps - 30) < 0.01, `${fps}`);
  assert.ok(Math.abs(kbps - 31 * 5000 * 8 / 1000) < 0.1, `${kbps}`);
  assert.deepEqual(meter.rates(10000), { fps: 0, kbps: 0 });
});

test('commands: a known "cmd" in a JSON object; acknowledgements say what became of them', () => {
  const enc = (s) => new TextEncoder().encode(s);
  assert.deepEqual(parseCommand(enc('{"cmd":"set_zoom","ratio":2.0}')), { cmd: 'set_zoom', ratio: 2 });
  for (const bad of ['[1]', '{"cmd":"self_destruct"}', 'null', '{"cmd":']) assert.throws(() => parseCommand(enc(bad)), bad);
  assert.equal(text(commandAck('set_hdr', 7, 'unsupported', 'browsers offer no control of HDR video')),
    '{"cmd":"set_hdr","sequence":7,"result":"unsupported","message":"browsers offer no control of HDR video"}');
  assert.equal(text(commandAck('set_zoom', 8, 'applied')), '{"cmd":"set_zoom","sequence":8,"result":"applied"}');
});
