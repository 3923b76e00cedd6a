// Camera commands in a browser: which become constraints, which are
// answered unsupported, and that commands wait for the camera in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CommandRunner, planCommand } from '../../web/commands.js';
import { initialCameraState } from '../../web/records.js';

// A phone camera offering every control (as Chrome on Android reports it).
const FULL = {
  zoom: { min: 1, max: 8, step: 0.1 },
  torch: true,
  exposureMode: ['manual', 'single-shot', 'continuous'],
  exposureTime: { min: 1, max: 10000 }, // 100 µs units
  iso: { min: 50, max: 3200 },
  exposureCompensation: { min: -2, max: 2, step: 1 / 3 },
  focusMode: ['manual', 'single-shot', 'continuous'],
  focusDistance: { min: 0.1, max: 10 },
  whiteBalanceMode: ['manual', 'continuous'],
  colorTemperature: { min: 2500, max: 7000 },
};

function context(caps, extra = {}) {
  return { caps, pointsOfInterest: true, lenses: [{ camera_id: 'front' }, { camera_id: 'back' }], codecs: ['h264', 'mjpeg'], audio: true, state: initialCameraState(), ...extra };
}

test('commands the camera offers become constraints and camera state', () => {
  const cases = [
    [{ cmd: 'set_zoom', ratio: 20 }, { zoom: 8 }, { zoom_ratio: 8 }],
    [{ cmd: 'set_torch', enabled: true, strength: 5 }, { torch: true }, { torch_enabled: true, torch_strength: 1 }],
    [{ cmd: 'set_exposure_mode', mode: 'auto' }, { exposureMode: 'continuous' }, { exposure_mode: 'auto' }],
    [{ cmd: 'set_manual_exposure', iso: 6400, exposure_time_ns: 10000000 }, { exposureMode: 'manual', exposureTime: 100, iso: 3200 },
      { exposure_mode: 'manual', manual_iso: 3200, manual_exposure_ns: 10000000 }],
    [{ cmd: 'set_exposure_compensation', ev_steps: -9 }, { exposureCompensation: -6 * (1 / 3) }, { ev_compensation: -6 }],
    [{ cmd: 'set_ae_lock', locked: true }, { exposureMode: 'single-shot' }, { ae_lock: true }],
    [{ cmd: 'set_focus_mode', mode: 'continuous_video' }, { focusMode: 'continuous' }, { focus_mode: 'continuous_video' }],
    [{ cmd: 'set_focus_mode', mode: 'infinity' }, { focusMode: 'manual', focusDistance: 10 }, { focus_mode: 'infinity', manual_focus_diopters: 0 }],
    [{ cmd: 'set_manual_focus', diopters: 2 }, { focusMode: 'manual', focusDistance: 0.5 }, { focus_mode: 'manual', manual_focus_diopters: 2 }],
    [{ cmd: 'tap_to_focus', norm_x: 0.25, norm_y: 1.5 }, { pointsOfInterest: [{ x: 0.25, y: 1 }], focusMode: 'single-shot' }, {}],
    [{ cmd: 'set_white_balance', mode: 'cloudy', kelvin: null }, { whiteBalanceMode: 'manual', colorTemperature: 6500 }, { white_balance_mode: 'cloudy' }],
    [{ cmd: 'set_white_balance', mode: 'manual_kelvin', kelvin: 9000 }, { whiteBalanceMode: 'manual', colorTemperature: 7000 },
      { white_balance_mode: 'manual_kelvin', manual_kelvin: 7000 }],
    [{ cmd: 'set_awb_lock', locked: false }, { whiteBalanceMode: 'continuous' }, { awb_lock: false }],
  ];
  for (const [command, constraints, state] of cases) {
    const plan = planCommand(command, context(FULL));
    assert.equal(plan.result, 'applied', command.cmd);
    assert.deepEqual(plan.constraints, constraints, command.cmd);
    assert.deepEqual(plan.state, state, command.cmd);
  }
});

test('a camera without the control answers unsupported with a plain text', () => {
  const commands = [
    { cmd: 'set_zoom', ratio: 2 }, { cmd: 'set_torch', enabled: true, strength: 1 },
    { cmd: 'set_exposure_mode', mode: 'manual' }, { cmd: 'set_manual_exposure', iso: 100, exposure_time_ns: 1000000 },
    { cmd: 'set_exposure_compensation', ev_steps: 1 }, { cmd: 'set_ae_lock', locked: true },
    { cmd: 'set_focus_mode', mode: 'manual' }, { cmd: 'set_manual_focus', diopters: 1 },
    { cmd: 'tap_to_focus', norm_x: 0.5, norm_y: 0.5 }, { cmd: 'set_white_balance', mode: 'shade', kelvin: null },
    { cmd: 'set_awb_lock', locked: true }, { cmd: 'set_stabilization', mode: 'optical' }, { cmd: 'set_hdr', enabled: true },
  ];
  for (const command of commands) {
    const plan = planCommand(command, context({}, { pointsOfInterest: false }));
    assert.equal(plan.result, 'unsupported', command.cmd);
    assert.match(plan.message, /^(this browser|browsers) /, command.cmd);
    assert.equal(plan.constraints, undefined, command.cmd);
  }
});

test('stream commands act on the encoder, the microphone and the camera choice', () => {
  const cases = [
    [{ cmd: 'request_keyframe' }, 'applied', 'keyframe', {}],
    [{ cmd: 'set_bitrate', bitrate_kbps: 2500 }, 'applied', 'bitrate', { bitrate_kbps: 2500 }],
    [{ cmd: 'set_audio_enabled', enabled: false }, 'applied', 'audio', { audio_enabled: false }],
    [{ cmd: 'switch_camera', camera_id: 'front', physical_id: null }, 'applied', 'switch', { camera_id: 'front', physical_id: null }],
    [{ cmd: 'switch_camera', camera_id: 'tele', physical_id: null }, 'failed', undefined, undefined],
    [{ cmd: 'set_transform', rotation_deg: 450, mirror_horizontal: true, mirror_vertical: false }, 'applied', undefined,
      { rotation_deg: 90, mirror_horizontal: true, mirror_vertical: false }],
    [{ cmd: 'set_stream_profile', width: 1920, height: 1080, fps: 30, codec: 'h264', bitrate_kbps: 8000 }, 'applied', 'profile',
      { width: 1920, height: 1080, fps: 30, bitrate_kbps: 8000, codec: 'h264' }],
  ];
  for (const [command, result, effect, state] of cases) {
    const plan = planCommand(command, context({}));
    assert.equal(plan.result, result, command.cmd);
    assert.equal(plan.effect, effect, command.cmd);
    assert.deepEqual(plan.state, state, command.cmd);
  }
});

test('codecs the browser cannot encode fall back to one it can, and say so', () => {
  const hevc = planCommand({ cmd: 'set_stream_profile', width: 1280, height: 720, fps: 30, codec: 'h265', bitrate_kbps: 4000 }, context({}));
  assert.equal(hevc.state.codec, 'h264');
  assert.match(hevc.message, /cannot encode H265; streaming H264/);
  const jpegOnly = context({}, { codecs: ['mjpeg'] });
  assert.equal(planCommand({ cmd: 'set_stream_profile', width: 1280, height: 720, fps: 30, codec: 'h264', bitrate_kbps: 4000 }, jpegOnly).state.codec, 'mjpeg');
  assert.equal(planCommand({ cmd: 'set_bitrate', bitrate_kbps: 900 }, jpegOnly).effect, undefined);
  assert.equal(planCommand({ cmd: 'set_audio_enabled', enabled: true }, context({}, { audio: false })).result, 'unsupported');
});

test('commands that come before the camera runs wait, then run in order', async () => {
  const runner = new CommandRunner();
  const ran = [];
  runner.submit({ cmd: 'set_audio_enabled', enabled: true }, 1);
  runner.submit({ cmd: 'set_stream_profile' }, 2);
  runner.submit({ cmd: 'request_keyframe' }, 3);
  assert.equal(runner.waiting, 3);
  // The first command takes longer than the second; the order still holds.
  await runner.start(async (command, sequence) => {
    if (sequence === 1) await new Promise((resolve) => setImmediate(resolve));
    ran.push(sequence);
  });
  runner.submit({ cmd: 'set_zoom' }, 4);
  runner.hold();
  runner.submit({ cmd: 'set_torch' }, 5);
  await runner.idle();
  assert.deepEqual(ran, [1, 2, 3, 4]);
  assert.equal(runner.waiting, 1);
});

test('a command that throws does not stop the ones after it', async () => {
  const runner = new CommandRunner();
  const ran = [];
  runner.start((command, sequence) => {
    ran.push(sequence);
    if (sequence === 1) throw new Error('boom');
  });
  runner.submit({}, 1);
  runner.submit({}, 2);
  await runner.idle();
  assert.deepEqual(ran, [1, 2]);
});
