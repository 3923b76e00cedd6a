// The page's way back to the PC: a dropped link is followed by a new one; a
// socket the PC refused for its token ends the trying; one that failed for
// another reason (the PC busy, not reachable) is tried again. A stand-in
// WebSocket and fetch play the network; Node's mock timers play the waits.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { ReconnectingLink } from '../../web/reconnecting_link.js';
import { PacketType, encodeFrame } from '../../web/protocol.js';
import { jsonPayload } from '../../web/records.js';

class FakeSocket {
  static OPEN = 1;
  static made = [];
  readyState = 0;
  sent = [];
  constructor(url) {
    this.url = url;
    FakeSocket.made.push(this);
  }
  send(bytes) { this.sent.push(bytes); }
  close() { this.readyState = 3; }
  open() { this.readyState = 1; this.onopen?.(); }
  hello() {
    const hello = { client_name: 'PC', role: 'desktop', public_key_hex: '0'.repeat(64), supports_e2ee: false };
    this.onmessage({ data: encodeFrame({ type: PacketType.Hello, payload: jsonPayload(hello) }).buffer });
  }
  drop(code = 1006) { this.readyState = 3; this.onclose({ code, reason: '' }); }
}

function setUp(status) {
  FakeSocket.made = [];
  globalThis.WebSocket = FakeSocket;
  globalThis.fetch = async () => ({ status });
  mock.timers.enable({ apis: ['setTimeout'] });
  const events = [];
  const links = new ReconnectingLink({ url: 'wss://pc/stream?token=t', checkUrl: 'https://pc/stream?token=t', name: 'phone' });
  links.onReady = (hello) => events.push(`ready ${hello.client_name}`);
  links.onDropped = () => events.push('dropped');
  links.onRefused = () => events.push('refused');
  return { links, events };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('a dropped link is followed by a new one, which answers the Hello again', async () => {
  const { links, events } = setUp(400);
  links.connect();
  FakeSocket.made[0].open();
  FakeSocket.made[0].hello();
  assert.equal(FakeSocket.made[0].sent.length, 1, 'one HelloAck');
  FakeSocket.made[0].drop();
  await settle();
  assert.equal(links.current, null);
  assert.equal(FakeSocket.made.length, 1, 'no new socket before the wait');
  mock.timers.tick(1000);
  assert.equal(FakeSocket.made.length, 2);
  FakeSocket.made[1].open();
  FakeSocket.made[1].hello();
  assert.deepEqual(events, ['ready PC', 'dropped', 'ready PC']);
  assert.ok(links.current.ready);
  mock.timers.reset();
});

test('a socket refused for its token ends the trying; another refusal is tried again', async () => {
  const refused = setUp(403);
  refused.links.connect();
  FakeSocket.made[0].drop();
  await settle();
  mock.timers.tick(10000);
  assert.deepEqual(refused.events, ['refused']);
  assert.equal(FakeSocket.made.length, 1);
  assert.equal(refused.links.idle, false, 'nothing to connect again after a refusal');
  mock.timers.reset();

  const busy = setUp(409);
  busy.links.connect();
  FakeSocket.made[0].drop();
  await settle();
  mock.timers.tick(1000);
  FakeSocket.made[1].drop();
  await settle();
  mock.timers.tick(1999);
  assert.equal(FakeSocket.made.length, 2, 'the second wait is longer');
  mock.timers.tick(1);
  assert.equal(FakeSocket.made.length, 3);
  assert.deepEqual(busy.events, ['dropped', 'dropped']);
  mock.timers.reset();
});

test('a link the PC closes with a policy violation (1008) is a refusal too', async () => {
  const { links, events } = setUp(400);
  links.connect();
  FakeSocket.made[0].open();
  FakeSocket.made[0].drop(1008);
  await settle();
  assert.deepEqual(events, ['refused']);
  mock.timers.reset();
});
