// Firefox driven through WebDriver BiDi, with no package of ours beyond Node
// (run with --experimental-websocket on Node 20): a fresh profile whose
// preferences give the page Firefox's fake camera and microphone without a
// prompt, headless, certificate errors accepted for the session. One
// Firefox per instance; close() ends it and removes its profile.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { freePort, waitForValue } from './polling.mjs';
import { browserEnvironment } from './private_home.mjs';

const PREFERENCES = {
  'media.navigator.streams.fake': true,
  'media.navigator.permission.disabled': true,
  'media.autoplay.default': 0,
  'browser.shell.checkDefaultBrowser': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.reportingpolicy.firstRun': false,
  'browser.startup.homepage_override.mstone': 'ignore',
  'app.update.enabled': false,
};


export class Firefox {
  #process;
  #profile;
  #socket;
  #context;
  #nextId = 1;
  #pending = new Map();
  log = '';

  static async launch({ url, viewport = { width: 412, height: 915 } } = {}) {
    const browser = new Firefox();
    await browser.#start(viewport);
    if (url) await browser.navigate(url);
    return browser;
  }

  async #start(viewport) {
    this.#profile = mkdtempSync(path.join(tmpdir(), 'harbinova-firefox-'));
    writeFileSync(path.join(this.#profile, 'user.js'), Object.entries(PREFERENCES).map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});`).join('\n'));
    const port = await freePort();
    this.#process = spawn('firefox-esr', ['--headless', '--no-remote', '--profile', this.#profile, '--remote-debugging-port', String(port),
      '--width', String(viewport.width), '--height', String(viewport.height)],
      { stdio: ['ignore', 'pipe', 'pipe'], env: browserEnvironment(this.#profile) });
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`firefox did not start:\n${this.log}`)), 60000);
      const look = (chunk) => {
        this.log += chunk;
        if (/WebDriver BiDi listening on/.test(this.log)) {
          clearTimeout(timer);
          resolve();
        }
      };
      this.#process.stderr.on('data', look);
      this.#process.stdout.on('data', look);
      this.#process.on('exit', (code) => reject(new Error(`firefox exited (${code}):\n${this.log}`)));
    });
    this.#socket = new WebSocket(`ws://127.0.0.1:${port}/session`);
    await new Promise((resolve, reject) => {
      this.#socket.onopen = resolve;
      this.#socket.onerror = () => reject(new Error('cannot reach Firefox\'s BiDi socket'));
    });
    this.#socket.onmessage = (event) => this.#receive(JSON.parse(event.data));
    await this.send('session.new', { capabilities: { alwaysMatch: { acceptInsecureCerts: true } } });
    const { contexts } = await this.send('browsingContext.getTree', {});
    this.#context = contexts[0].context;
    await this.send('browsingContext.setViewport', { context: this.#context, viewport });
  }

  #receive(message) {
    if (message.id === undefined || !this.#pending.has(message.id)) return;
    const { resolve, reject } = this.#pending.get(message.id);
    this.#pending.delete(message.id);
    if (message.type === 'error') reject(new Error(`${message.error}: ${message.message}`));
    else resolve(message.result);
  }

  send(method, params) {
    const id = this.#nextId++;
    this.#socket.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => this.#pending.set(id, { resolve, reject }));
  }

  async navigate(url) {
    await this.send('browsingContext.navigate', { context: this.#context, url, wait: 'complete' });
  }

  // The value of `expression` (awaited), passed through JSON.
  async evaluate(expression) {
    const answer = await this.send('script.evaluate', {
      expression: `(async () => JSON.stringify(await (${expression})))()`,
      target: { context: this.#context }, awaitPromise: true, resultOwnership: 'none',
    });
    if (answer.type === 'exception') throw new Error(`${expression}: ${answer.exceptionDetails.text}`);
    const text = answer.result.value;
    return text === undefined ? undefined : JSON.parse(text);
  }

  async waitFor(expression, seconds = 20) {
    return waitForValue((e) => this.evaluate(e), expression, seconds);
  }


  // A click on the element with `id` through the input actions (a user gesture).
  async tap(id) {
    const box = await this.evaluate(`(() => { const r = document.getElementById(${JSON.stringify(id)}).getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }; })()`);
    await this.send('input.performActions', {
      context: this.#context,
      actions: [{ type: 'pointer', id: 'finger', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', x: box.x, y: box.y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }],
    });
  }

  async screenshot(file) {
    const { data } = await this.send('browsingContext.captureScreenshot', { context: this.#context });
    writeFileSync(file, Buffer.from(data, 'base64'));
  }

  async close() {
    try {
      await Promise.race([this.send('browser.close', {}), new Promise((resolve) => setTimeout(resolve, 3000))]);
    } catch {
      // the browser is already going
    }
    if (this.#process && this.#process.exitCode === null) {
      const exited = new Promise((resolve) => this.#process.once('exit', resolve));
      this.#process.kill('SIGTERM');
      await exited;
    }
    rmSync(this.#profile, { recursive: true, force: true, maxRetries: 10 });
  }
}
