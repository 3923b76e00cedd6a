// The browser as the phone, measured: Chromium (headless, its fake camera
// playing a noisy still at SIZE, 30 fps) streams through quillonex_cli
// browser, and publish_watch notes the age of every picture published in the
// shared section (publication minus capture; one machine, one clock).
// Baseline in the same run: the phone simulator at the same size over plain
// TCP (quillonex_cli server) — an app phone — watched the same way.
// Figures per size: capture → publication p50/p95 (ms) for both and their
// ratio; the page's encode time per picture (VideoEncoder.encode() to its
// chunk, p50/p95); the time from opening the address to the first published
// picture (the tap on Start, the camera, the socket and the first key
// picture included). ROUNDS rounds (default 3) alternate the two; every
// figure is the median over the rounds. Run with node --experimental-websocket inside
// /work/isolate.sh or any private /dev/shm.
// Usage: node --experimental-websocket bench/browser_phone_bench.mjs [BUILD_DIR]   (SECONDS_PER_RUN, default 10; ROUNDS, default 3)
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Chromium } from '../tests/web/browsers/cdp.mjs';
import { Receiver, freePort, spkiHashOf } from '../tests/web/browsers/receiver.mjs';

const run = promisify(execFile);
const build = path.resolve(process.argv[2] ?? 'build');
const seconds = Number(process.env.SECONDS_PER_RUN ?? 10);
const rounds = Number(process.env.ROUNDS ?? 3);
const cli = path.join(build, 'tools/cli/quillonex_cli');
const sim = path.join(build, 'tools/phone_sim/quillonex_phone_sim');
const watchTool = path.join(build, 'bench/publish_watch');
const work = mkdtempSync(path.join(tmpdir(), 'harbinova-bench-'));

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

// Watches the section for `forSeconds`; resolves to [[seenUs, capturedUs], ...].
function watch(section, event, forSeconds) {
  return new Promise((resolve, reject) => {
    const child = spawn(watchTool, [section, event, String(forSeconds)]);
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('exit', (code) => (code === 0 ? resolve(out.trim().split('\n').filter(Boolean).map((l) => l.split(' ').slice(1).map(Number))) : reject(new Error(`publish_watch ${code}`))));
  });
}

const agesMs = (pictures) => pictures.map(([seen, captured]) => (seen - captured) / 1000);

async function media(width, height) {
  const still = path.join(work, `still-${height}.png`);
  const video = path.join(work, `camera-${height}.y4m`);
  await run('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=${width}x${height}:rate=30`, '-frames:v', '1', still]);
  await run('ffmpeg', ['-loglevel', 'error', '-y', '-loop', '1', '-framerate', '30', '-i', still, '-vf', 'noise=alls=10:allf=t,format=yuv420p', '-frames:v', '30', video]);
  return video;
}

async function browserRun(width, height) {
  const names = [`QxBenchPage${height}`, `QxBenchPageEvt${height}`];
  const video = await media(width, height);
  const port = await freePort();
  const receiver = await Receiver.start(cli, port, work, ['--no-pipewire', '--no-audio', '--section', names[0], '--event', names[1]]);
  const browser = await Chromium.launch({ spkiHash: await spkiHashOf(port), video });
  try {
    const address = receiver.address.replace(/^https:\/\/[^/]+/, `https://127.0.0.1:${port}`);
    const first = watch(...names, 30);
    const opened = Date.now() * 1000;
    await browser.navigate(address);
    await browser.tap('start');
    const firstPicture = (await first)[0];
    await browser.waitFor('window.harbinova.stream.stats.encoderJudged', 30);
    await browser.evaluate('window.harbinova.stream.stats.encodeMs.length = 0');
    const pictures = await watch(...names, seconds);
    const encode = await browser.evaluate('window.harbinova.stream.stats.encodeMs');
    const codec = await browser.evaluate('window.harbinova.stream.stats.codecString');
    return { ages: agesMs(pictures), encode, firstMs: (firstPicture[0] - opened) / 1000, codec, fps: pictures.length / seconds };
  } finally {
    await browser.close();
    await receiver.stop();
  }
}

async function simRun(width, height) {
  const names = [`QxBenchSim${height}`, `QxBenchSimEvt${height}`];
  const port = await freePort();
  const receiver = spawn(cli, ['--json', '--no-pipewire', '--no-audio', '--section', names[0], '--event', names[1], 'server', '--port', String(port), '--no-e2ee'], { stdio: 'ignore' });
  await new Promise((resolve) => setTimeout(resolve, 500)); // the listener is up well before; the phone retries nothing
  const phone = spawn(sim, ['--connect', `127.0.0.1:${port}`, '--no-e2ee', '--size', `${width}x${height}`, '--fps', '30', '--audio', 'none'], { stdio: 'ignore' });
  try {
    await watch(...names, 3); // the stream settles
    const pictures = await watch(...names, seconds);
    return { ages: agesMs(pictures), fps: pictures.length / seconds };
  } finally {
    for (const child of [phone, receiver]) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGINT');
      await exited;
    }
  }
}

const fmt = (n) => n.toFixed(1);
try {
  console.log(`browser phone bench: ${seconds} s per measurement, Chromium ${(await run('chromium', ['--version'])).stdout.trim().split(' ')[1]}`);
  for (const [width, height] of [[1280, 720], [1920, 1080]]) {
    const figures = { p50: [], p95: [], encode50: [], encode95: [], first: [], fps: [], base50: [], base95: [], baseFps: [], ratio: [] };
    let codec = '';
    for (let round = 0; round < rounds; ++round) {
      const page = await browserRun(width, height);
      const app = await simRun(width, height);
      codec = page.codec;
      figures.p50.push(quantile(page.ages, 0.5));
      figures.p95.push(quantile(page.ages, 0.95));
      figures.encode50.push(quantile(page.encode, 0.5));
      figures.encode95.push(quantile(page.encode, 0.95));
      figures.first.push(page.firstMs);
      figures.fps.push(page.fps);
      figures.base50.push(quantile(app.ages, 0.5));
      figures.base95.push(quantile(app.ages, 0.95));
      figures.baseFps.push(app.fps);
      figures.ratio.push(figures.p50.at(-1) / figures.base50.at(-1));
    }
    const m = Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, quantile(v, 0.5)]));
    console.log(`${height}p  browser (${codec}): capture → publication p50 ${fmt(m.p50)} ms, p95 ${fmt(m.p95)} ms, ${fmt(m.fps)} fps;`
      + ` encode p50 ${fmt(m.encode50)} ms, p95 ${fmt(m.encode95)} ms; address → first picture ${Math.round(m.first)} ms`);
    console.log(`${height}p  phone simulator over TCP (baseline): p50 ${fmt(m.base50)} ms, p95 ${fmt(m.base95)} ms, ${fmt(m.baseFps)} fps; browser/baseline p50 ratio ${m.ratio.toFixed(2)} (median of ${rounds} rounds)`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
