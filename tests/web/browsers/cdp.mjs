// Chromium driven through its DevTools protocol, with no package of ours
// beyond Node (run with --experimental-websocket on Node 20): launch headless
// with the fake camera and microphone, click like a finger, read the page's
// state, take screenshots. One Chromium per instance; close() ends it and
// removes its profile.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { waitForValue } from './polling.mjs';
import { browserEnvironment } from './private_home.mjs';

// Chromium as root refuses to start without --no-sandbox; only then is it passed.
const rootOnly = () => (process.getuid?.() === 0 ? ['--no-sandbox'] : []);

export class Chromium {
  #process;
  #profile;
  #socket = null;
  #nextId = 1;
  #pending = new Map();
  #events = [];
  log = '';

  static async launch({ url, video, audio, cameras = 1, spkiHash = null, viewport = { width: 412, height: 915 }, extraArgs = [] }) {
    const browser = new Chromium();
    await browser.#start({ url, video, audio, cameras, spkiHash, viewport, extraArgs });
    return browser;
  }

  async #start({ url, video, audio, cameras, spkiHash, viewport, extraArgs }) {
    this.#profile = mkdtempSync(path.join(tmpdir(), 'harbinova-chromium-'));
    const args = [
      '--headless=new', '--remote-debugging-port=0', `--user-data-dir=${this.#profile}`,
      '--no-first-run', '--no-default-browser-check', '--disable-gpu', '--mute-audio',
      '--use-fake-ui-for-media-stream', `--use-fake-device-for-media-stream=fps=30,device-count=${cameras}`,
      `--window-size=${viewport.width},${viewport.height}`,
      ...(video ? [`--use-file-for-fake-video-capture=${video}`] : []),
      ...(audio ? [`--use-file-for-fake-audio-capture=${audio}`] : []),
      ...(spkiHash ? [`--ignore-certificate-errors-spki-list=${spkiHash}`] : []),
      ...rootOnly(), ...extraArgs, 'about:blank',
    ];
    this.#process = spawn('chromium', args, { stdio: ['ignore', 'ignore', 'pipe'], env: browserEnvironment(this.#profile) });
    const endpoint = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`chromium did not start:\n${this.log}`)), 30000);
      this.#process.stderr.on('data', (chunk) => {
        this.log += chunk;
        const match = /DevTools listening on (ws:\/\/[^\s]+)/.exec(this.log);
        if (match) {
          clearTimeout(timer);
          resolve(match[1]);
        }
      });
      this.#process.on('exit', (code) => reject(new Error(`chromium exited (${code}):\n${this.log}`)));
    });
    const port = new URL(endpoint).port;
    const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
    const page = targets.find((t) => t.type === 'page');
    this.#socket = new WebSocket(page.webSocketDebuggerUrl);
    await new Promise((resolve, reject) => {
      this.#socket.onopen = resolve;
      this.#socket.onerror = () => reject(new Error('cannot reach the page\'s DevTools socket'));
    });
    this.#socket.onmessage = (event) => this.#receive(JSON.parse(event.data));
    await this.send('Page.enable');
    await this.send('Runtime.enable');
    await this.send('Emulation.setDeviceMetricsOverride', { width: viewport.width, height: viewport.height, deviceScaleFactor: 2, mobile: true });
    await this.send('Emulation.setTouchEmulationEnabled', { enabled: true });
    if (url) await this.navigate(url);
  }

  #receive(message) {
    if (message.id && this.#pending.has(message.id)) {
      const { resolve, reject } = this.#pending.get(message.id);
      this.#pending.delete(message.id);
      if (message.error) reject(new Error(`${message.error.message} ${message.error.data ?? ''}`));
      else resolve(message.result);
      return;
    }
    if (message.method === 'Runtime.consoleAPICalled' || message.method === 'Runtime.exceptionThrown') this.#events.push(message);
  }

  send(method, params = {}) {
    const id = this.#nextId++;
    this.#socket.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => this.#pending.set(id, { resolve, reject }));
  }

  async navigate(url) {
    await this.send('Page.navigate', { url });
    await this.waitFor('document.readyState === "complete"');
  }

  // The value of `expression` in the page (awaited when it is a promise).
  async evaluate(expression) {
    const { result, exceptionDetails } = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
  }

  // Waits until `expression` is truthy in the page; its value. Throws after `seconds`.
  async waitFor(expression, seconds = 20) {
    return waitForValue((e) => this.evaluate(e), expression, seconds);
  }


  // A tap on the element with `id`, as a finger gives it (a user gesture).
  async tap(id) {
    const box = await this.evaluate(`(() => { const r = document.getElementById(${JSON.stringify(id)}).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
    for (const type of ['mousePressed', 'mouseReleased']) {
      await this.send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
    }
  }

  async screenshot(file) {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(file, Buffer.from(data, 'base64'));
  }

  consoleMessages() {
    return this.#events.map((e) => e.params.exceptionDetails?.exception?.description ?? e.params.args?.map((a) => a.value ?? a.description).join(' ')).join('\n');
  }

  async close() {
    if (this.#process && this.#process.exitCode === null) {
      const exited = new Promise((resolve) => this.#process.once('exit', resolve));
      // Closed from within, Chromium ends its helper processes before it exits.
      await Promise.race([this.send('Browser.close').catch(() => {}), new Promise((resolve) => setTimeout(resolve, 3000))]);
      const late = setTimeout(() => this.#process.kill('SIGTERM'), 5000);
      await exited;
      clearTimeout(late);
    }
    try {
      this.#socket?.close();
    } catch {
      // already gone
    }
    rmSync(this.#profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}
