// A real browser as the phone, end to end: quillonex_cli browser serves the
// camera page, the browser (Chromium with a known picture and a tone as its
// fake camera and microphone, or Firefox with its own fake devices) opens the
// address the receiver printed and is tapped Start, and what comes out of the
// receiver is judged by clients nobody here wrote (the PipeWire camera read
// by GStreamer, the microphone by pw-record; ffmpeg's PSNR). Commands are
// typed into the receiver and their effects read back.
// Run inside a private PipeWire session (browser_phone_test.sh).
// Usage: node --experimental-websocket browser_phone.mjs chromium|firefox CLI WAV_TONE_CHECK WORK_DIR
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Chromium } from './browsers/cdp.mjs';
import { Firefox } from './browsers/bidi.mjs';
import { Receiver, spkiHashOf, freePort } from './browsers/receiver.mjs';

const run = promisify(execFile);
const [engine, cliPath, wavToneCheck, work] = process.argv.slice(2);
const WIDTH = 1280;
const HEIGHT = 720;
// Chromium plays our tone file; Firefox's fake microphone plays a 1 kHz tone of its own.
const TONE_HZ = 1000;

function step(text) {
  console.log(`${engine}: ${text}`);
}

// A known still picture (the reference), and 30 pictures of it with fresh
// noise each (so the encoder has a bit rate to spend) as the fake camera.
async function makeMedia() {
  const still = path.join(work, 'still.png');
  const video = path.join(work, 'camera.y4m');
  const audio = path.join(work, 'tone.wav');
  await run('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=${WIDTH}x${HEIGHT}:rate=30`, '-frames:v', '1', still]);
  await run('ffmpeg', ['-loglevel', 'error', '-y', '-loop', '1', '-framerate', '30', '-i', still, '-vf', 'noise=alls=10:allf=t,format=yuv420p', '-frames:v', '30', video]);
  await run('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${TONE_HZ}:sample_rate=48000:duration=120`, '-ac', '1', audio]);
  return { still, video, audio };
}

// The PSNR (dB) of `picture` against `reference`, from ffmpeg's psnr filter.
async function psnr(picture, reference) {
  const { stderr } = await run('ffmpeg', ['-hide_banner', '-i', picture, '-i', reference, '-lavfi', '[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr', '-f', 'null', '-']);
  const match = /average:([0-9.]+|inf)/.exec(stderr);
  assert.ok(match, `no PSNR from ffmpeg:\n${stderr}`);
  return match[1] === 'inf' ? Infinity : Number(match[1]);
}

// One picture of the PipeWire camera "Harbinova" as GStreamer reads it.
async function cameraPicture(name) {
  const file = path.join(work, `${name}.png`);
  await run('timeout', ['30', 'gst-launch-1.0', '-q', 'pipewiresrc', 'target-object=harbinova-camera', 'num-buffers=15',
    '!', 'video/x-raw,format=I420,colorimetry=bt601', '!', 'videoconvert', '!', 'video/x-raw,format=RGB', '!', 'pngenc',
    '!', 'multifilesink', 'sync=false', `location=${path.join(work, `${name}-%02d.png`)}`]);
  await run('cp', [path.join(work, `${name}-14.png`), file]);
  return file;
}

async function recordMicrophone(name, seconds) {
  const file = path.join(work, `${name}.wav`);
  await run('timeout', ['-s', 'INT', String(seconds), 'pw-record', '--target', 'harbinova-microphone', '--rate', '48000', '--channels', '2', '--format', 's16', file]).catch(() => {});
  return file;
}

const page = {
  stats: (browser) => browser.evaluate('window.harbinova.stream.stats'),
  acks: async (browser, cmd) => (await browser.evaluate('window.harbinova.stream.stats.acks')).filter((a) => a.cmd === cmd),
};

async function main() {
  const media = await makeMedia();
  const port = await freePort();
  const receiver = await Receiver.start(cliPath, port, work);
  let browser = null;
  try {
    const address = receiver.address.replace(/^https:\/\/[^/]+/, `https://127.0.0.1:${port}`);
    step(`the receiver offers ${receiver.address}`);
    browser = engine === 'chromium'
      ? await Chromium.launch({ url: address, video: media.video, audio: media.audio, spkiHash: await spkiHashOf(port) })
      : await Firefox.launch({ url: address });
    assert.equal(await browser.evaluate('window.harbinova.stage'), 'idle');
    await browser.tap('start');
    await browser.waitFor('window.harbinova.stage === "streaming"', 30);
    // The page settles on its encoder (H.264, or JPEG where H.264 lags).
    await browser.waitFor('window.harbinova.stream.stats.encoderJudged', 30).catch(async (error) => {
      const stats = await browser.evaluate('({ ...window.harbinova.stream.stats, encodeMs: window.harbinova.stream.stats.encodeMs.slice(-20), notes: window.harbinova.notes })');
      throw new Error(`${error.message}: ${JSON.stringify(stats)}`);
    });
    await receiver.waitFor((line) => line.type === 'stats' && line.status === 'connected' && line.frame_sequence > 30, 30);
    const connected = receiver.lines.find((line) => line.status === 'connected' && line.peer);
    step(`streaming: the receiver sees "${connected.peer}" on ${connected.path}`);
    await browser.screenshot(path.join(work, `${engine}-streaming.png`));

    // The picture: the known still through the browser's encoder, the
    // receiver's decoder and the PipeWire camera.
    const picture = await cameraPicture('camera');
    if (engine === 'chromium') {
      const db = await psnr(picture, media.still);
      step(`the PipeWire camera shows the fake camera's picture at ${db.toFixed(1)} dB`);
      assert.ok(db >= 25, `the published picture is not the camera's: ${db} dB`);
    }
    const stats = receiver.latestStats();
    assert.equal(stats.decode_errors, 0, 'decode errors at the receiver');
    step(`decoded ${stats.received_fps.toFixed(1)} fps with ${stats.decoder}`);
    step(`audio frames sent by the page: ${(await page.stats(browser)).audioFramesSent}`);
    const notes = await browser.evaluate('window.harbinova.notes');
    if (notes.length) step(`the page noted: ${notes.join(' / ')}`);

    // The sound: the fake microphone's tone through the AudioWorklet's PCM.
    const wav = await recordMicrophone('microphone', 3);
    const tone = await run(wavToneCheck, [wav, 'tone', String(TONE_HZ)]).catch((error) => assert.fail(`microphone: ${error.stdout}`));
    step(`the PipeWire microphone: ${tone.stdout.trim()}`);

    // request_keyframe: a key picture within the pictures already in the encoder.
    const before = (await page.stats(browser)).keyRequests.length;
    receiver.command({ cmd: 'request_keyframe' });
    const request = await browser.waitFor(`window.harbinova.stream.stats.keyRequests.slice(${before}).find((r) => r.picturesBefore !== null)`, 10);
    step(`request_keyframe: the key picture came after ${request.picturesBefore} other pictures`);
    assert.ok(request.picturesBefore <= 3, `key picture only after ${request.picturesBefore} pictures`);

    // set_bitrate: the encoder takes the new rate and the receiver sees it;
    // JPEG pictures (Firefox, whose H.264 encoder lags) have no rate to set.
    const codec = await browser.evaluate('window.harbinova.stream.state.codec');
    const high = receiver.latestStats().kbps;
    receiver.command({ cmd: 'set_bitrate', bitrate_kbps: 800 });
    await browser.waitFor('window.harbinova.stream.state.bitrate_kbps === 800', 10);
    if (codec === 'h264') {
      await receiver.waitFor((line) => line.type === 'stats' && line.kbps > 0 && line.kbps < 1200, 20);
      step(`set_bitrate 800: the receiver's bit rate fell from ${high} to ${receiver.latestStats().kbps} kbit/s`);
      assert.ok(high > 1600, `the stream used only ${high} kbit/s before set_bitrate`);
    } else {
      const ack = await browser.waitFor('window.harbinova.stream.stats.acks.findLast((a) => a.cmd === "set_bitrate")', 10);
      step(`set_bitrate 800 on ${codec}: ${ack.result} (${ack.message})`);
      assert.match(ack.message, /no bit rate/);
    }

    // Commands the browser offers no control for are answered unsupported.
    for (const command of [{ cmd: 'set_hdr', enabled: true }, { cmd: 'set_stabilization', mode: 'optical' }, { cmd: 'set_torch', enabled: true, strength: 1 }]) {
      receiver.command(command);
      const ack = await browser.waitFor(`window.harbinova.stream.stats.acks.findLast((a) => a.cmd === ${JSON.stringify(command.cmd)})`, 10);
      step(`${command.cmd}: ${ack.result} (${ack.message})`);
      assert.equal(ack.result, 'unsupported');
      assert.ok(ack.message.length > 10);
    }
    const still = await page.acks(browser, 'set_stream_profile');
    assert.ok(still.every((a) => a.result === 'applied'), 'set_stream_profile was not applied');

    // The page goes and another comes with the same address: the receiver
    // still waits for it. Chromium's generated fake cameras (two of them;
    // a file plays as one) then show "Switch camera" at work.
    if (engine === 'chromium') {
      await browser.close();
      browser = await Chromium.launch({ url: address, cameras: 2, spkiHash: await spkiHashOf(port) });
      await browser.tap('start');
      await browser.waitFor('window.harbinova.stage === "streaming" && window.harbinova.stream.stats.framesSent > 10', 30);
      // Another tab in front: the page is hidden, says it is paused, and
      // goes on by itself when it is in front again.
      const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
      await browser.send('Target.activateTarget', { targetId });
      await browser.waitFor('window.harbinova.stage === "paused"', 10);
      const paused = await browser.evaluate('document.getElementById("state-detail").textContent');
      await browser.send('Target.closeTarget', { targetId });
      await browser.waitFor('window.harbinova.stage === "streaming"', 10);
      const resumed = (await page.stats(browser)).framesSent;
      await browser.waitFor(`window.harbinova.stream.stats.framesSent > ${resumed + 10}`, 10);
      step(`hidden: "${paused}"; in front again: streaming`);
      assert.equal(await browser.evaluate('window.harbinova.stream.cameraCount'), 2, 'the page lists two cameras');
      const first = await browser.evaluate('window.harbinova.stream.state.camera_id');
      await browser.tap('switch');
      const ack = await browser.waitFor('window.harbinova.stream.stats.acks.findLast((a) => a.cmd === "switch_camera")', 15);
      assert.equal(ack.result, 'applied', ack.message);
      const second = await browser.evaluate('window.harbinova.stream.state.camera_id');
      assert.notEqual(second, first);
      const sent = (await page.stats(browser)).framesSent;
      await browser.waitFor(`window.harbinova.stream.stats.framesSent > ${sent + 30}`, 15);
      const after = receiver.latestStats();
      step(`a second page on the same address, then Switch camera: the receiver decodes ${after.received_fps.toFixed(1)} fps, ${after.decode_errors} decode errors`);
      assert.equal(after.decode_errors, 0);
    }

    // A wrong token: the receiver refuses the socket, the page says so.
    const wrong = address.replace(/#[0-9a-f]{32}$/, `#${'0'.repeat(32)}`);
    await browser.navigate('about:blank');
    await browser.navigate(wrong);
    await browser.tap('start');
    await browser.waitFor('window.harbinova.stage === "refused"', 30);
    const text = await browser.evaluate('document.getElementById("state-detail").textContent');
    step(`a wrong token: "${text}"`);
    assert.match(text, /out of date/);
    await browser.screenshot(path.join(work, `${engine}-refused.png`));
  } finally {
    await browser?.close().catch((error) => console.error(`${engine}: closing the browser: ${error.message}`));
    await receiver.stop();
  }
  step('ok');
}

main().catch((error) => {
  console.error(`${engine}: ${error.stack ?? error}`);
  process.exit(1);
});
