// Debian's Chromium (headless, its fake camera playing a known picture) as
// the phone of quillonex_cli.exe browser under Wine: it opens the address
// the receiver printed, trusts the certificate by its public key's hash, is
// tapped Start and streams H.264 over the secure WebSocket into the Windows
// receiver, which reports the "PHONE BROWSER" path and decodes its pictures.
// Usage: node --experimental-websocket browser_chromium_wine.mjs RUN_CLI WORK_DIR
//   RUN_CLI: a program that runs quillonex_cli.exe under Wine with its arguments
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Chromium } from '../web/browsers/cdp.mjs';
import { spkiHashOf, freePort } from '../web/browsers/receiver.mjs';

const run = promisify(execFile);
const [runCli, work] = process.argv.slice(2);

// Resolves with the first JSON line of the receiver's output that `predicate`
// accepts; rejects after `seconds`.
function watchReceiver(receiver) {
  let output = '';
  receiver.stdout.on('data', (chunk) => { output += chunk; });
  return (predicate, seconds) => new Promise((resolve, reject) => {
    const deadline = Date.now() + seconds * 1000;
    const look = () => {
      const lines = output.split('\n').filter((line) => line.startsWith('{')).map((line) => JSON.parse(line));
      const found = lines.find(predicate);
      if (found) return resolve(found);
      if (Date.now() > deadline) return reject(new Error(`the receiver did not get there:\n${output.slice(-2000)}`));
      setTimeout(look, 200);
    };
    look();
  });
}

async function main() {
  const video = path.join(work, 'camera.y4m');
  await run('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=30', '-frames:v', '30',
    '-pix_fmt', 'yuv420p', video]);
  const port = await freePort();
  const receiver = spawn(runCli, ['--json', '--no-audio', '--seconds', '90', 'browser', '--port', String(port)],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const waitFor = watchReceiver(receiver);
  let browser = null;
  try {
    const pairing = await waitFor((line) => line.type === 'browser', 60);
    const address = pairing.address.replace(/^https:\/\/[^/]+/, `https://127.0.0.1:${port}`);
    const spki = await spkiHashOf(port);
    assert.equal(spki, pairing.spki_sha256, 'the served certificate is not the one the receiver printed');
    browser = await Chromium.launch({ url: address, video, audio: null, spkiHash: spki });
    await browser.tap('start');
    await browser.waitFor('window.harbinova.stage === "streaming"', 60);
    const connected = await waitFor((line) => line.type === 'status' && line.path === 'PHONE BROWSER', 60);
    console.log(`chromium -> wine: connected to "${connected.peer}" (${connected.path})`);
    const stats = await waitFor((line) => line.type === 'stats' && line.status === 'connected' && line.frame_sequence > 30, 60);
    assert.equal(stats.decode_errors, 0, 'decode errors at the receiver');
    console.log(`chromium -> wine: ${stats.received_fps.toFixed(1)} fps decoded with ${stats.decoder}`);
  } finally {
    await browser?.close().catch(() => {});
    receiver.kill();
  }
}

main().catch((error) => {
  console.error(`browser_chromium_wine: ${error.stack ?? error}`);
  process.exit(1);
});
