// Small helpers the browser drivers share: a free loopback port, and
// waiting for a page expression to hold (conditions, never fixed sleeps).
import net from 'node:net';

export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Polls `evaluate(expression)` until its value is truthy; that value. Throws after `seconds`.
export async function waitForValue(evaluate, expression, seconds) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = await evaluate(expression).catch(() => undefined);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
