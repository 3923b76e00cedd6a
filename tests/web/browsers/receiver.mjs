// quillonex_cli browser as the page's tests see it: started on a port, the
// address it prints (https://HOST:PORT/#TOKEN), its JSON status and
// statistics lines, camera commands typed into it, a stop by SIGINT. Also
// the SHA-256 of the served certificate's public key, which Chromium is
// told to trust.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { writeFileSync } from 'node:fs';
import path from 'node:path';

const run = promisify(execFile);

export { freePort } from './polling.mjs';

// base64 of the SHA-256 of the certificate's SubjectPublicKeyInfo, as
// --ignore-certificate-errors-spki-list takes it.
export async function spkiHashOf(port) {
  const script = `openssl s_client -connect 127.0.0.1:${port} </dev/null 2>/dev/null | openssl x509 -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64`;
  const { stdout } = await run('bash', ['-c', script]);
  const hash = stdout.trim();
  if (hash.length !== 44) throw new Error(`no certificate on port ${port}`);
  return hash;
}

export class Receiver {
  lines = [];
  output = '';
  address = null;
  #process;
  #log;
  #waiters = [];

  static async start(cli, port, work, extraArgs = []) {
    const receiver = new Receiver();
    receiver.#log = path.join(work, 'receiver.log');
    receiver.#process = spawn(cli, ['--json', '--commands-stdin', ...extraArgs, 'browser', '--port', String(port)], { stdio: ['pipe', 'pipe', 'pipe'] });
    receiver.#process.stdout.on('data', (chunk) => receiver.#read(chunk));
    receiver.#process.stderr.on('data', (chunk) => { receiver.output += chunk; });
    await receiver.waitFor(() => receiver.address !== null, 20);
    return receiver;
  }

  #read(chunk) {
    this.output += chunk;
    const text = this.output;
    this.address ??= /https:\/\/[^\s"]+\/#[0-9a-f]{32}/.exec(text)?.[0] ?? null;
    this.lines = text.split('\n').filter((line) => line.startsWith('{')).map((line) => {
      try {
        return JSON.parse(line);
      } catch {
        return {};
      }
    });
    for (const waiter of this.#waiters.splice(0)) waiter();
  }

  latestStats() {
    return this.lines.filter((line) => line.type === 'stats').at(-1) ?? {};
  }

  // Resolves once `predicate(line)` holds for an output line (or, called
  // with none, holds at all); throws after `seconds` with the output so far.
  async waitFor(predicate, seconds) {
    const deadline = Date.now() + seconds * 1000;
    for (;;) {
      const found = this.lines.find((line) => predicate(line)) ?? (predicate({}) ? {} : undefined);
      if (found) return found;
      if (this.#process.exitCode !== null) throw new Error(`quillonex_cli ended (${this.#process.exitCode}):\n${this.output.slice(-3000)}`);
      if (Date.now() > deadline) throw new Error(`quillonex_cli: timed out:\n${this.output.slice(-3000)}`);
      await new Promise((resolve) => {
        this.#waiters.push(resolve);
        setTimeout(resolve, 200);
      });
    }
  }

  // Types one camera command into the receiver.
  command(command) {
    this.#process.stdin.write(`${JSON.stringify(command)}\n`);
  }

  async stop() {
    writeFileSync(this.#log, this.output);
    if (this.#process.exitCode !== null) return;
    const exited = new Promise((resolve) => this.#process.once('exit', resolve));
    this.#process.kill('SIGINT');
    await exited;
  }
}
