// The page's frame codec against the bytes the receiver's own frame tests use.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FrameError, PacketType, decodeFrame, encodeFrame, pongFor, videoFlags, FLAG_CODEC_CONFIG, FLAG_KEYFRAME } from '../../web/protocol.js';

// A valid Telemetry header announcing `length` payload bytes (sequence 42, timestamp 1,000,000, flags 1).
function header(length = 0) {
  return [0x51, 0x4c, 0x4e, 0x58, 1, 12, 0x01, 0x00, 0x2a, 0, 0, 0, 0x40, 0x42, 0x0f, 0, 0, 0, 0, 0,
    length & 0xff, (length >>> 8) & 0xff, (length >>> 16) & 0xff, (length >>> 24) & 0xff];
}

test('encodeFrame writes the header little-endian followed by the payload', () => {
  const bytes = encodeFrame({ type: PacketType.EncryptedEnvelope, flags: 0x0100, sequence: 0x01020304, timestampUs: 0x0a0b0c0d0e0f1011n, payload: new Uint8Array([0xfe, 0xfd]) });
  assert.deepEqual([...bytes], [0x51, 0x4c, 0x4e, 0x58, 1, 40, 0x00, 0x01, 0x04, 0x03, 0x02, 0x01,
    0x11, 0x10, 0x0f, 0x0e, 0x0d, 0x0c, 0x0b, 0x0a, 2, 0, 0, 0, 0xfe, 0xfd]);
  const back = decodeFrame(bytes);
  assert.equal(back.sequence, 0x01020304);
  assert.equal(back.timestampUs, 0x0a0b0c0d0e0f1011n);
});

test('decodeFrame reads every field and ignores trailing bytes', () => {
  const frame = decodeFrame(new Uint8Array([...header(3), 7, 8, 9, 0xee, 0xee]));
  assert.equal(frame.type, PacketType.Telemetry);
  assert.equal(frame.flags, 1);
  assert.equal(frame.sequence, 42);
  assert.equal(frame.timestampUs, 1000000n);
  assert.deepEqual([...frame.payload], [7, 8, 9]);
  assert.equal(decodeFrame(new Uint8Array(header(0))).payload.length, 0);
});

test('decodeFrame rejects each bad header field with the receiver\'s text', () => {
  const cases = [
    ['magic byte 0', 0, 0x71, 'invalid frame magic bytes'],
    ['magic byte 3', 3, 0x51, 'invalid frame magic bytes'],
    ['version 2', 4, 2, 'unsupported protocol version: 2'],
    ['version 0', 4, 0, 'unsupported protocol version: 0'],
    ['type 0', 5, 0, 'unknown packet type: 0'],
    ['type 6', 5, 6, 'unknown packet type: 6'],
    ['type 41', 5, 41, 'unknown packet type: 41'],
  ];
  for (const [name, index, value, text] of cases) {
    const bytes = header();
    bytes[index] = value;
    assert.throws(() => decodeFrame(new Uint8Array(bytes)), (e) => e instanceof FrameError && e.message === text, name);
  }
});

test('decodeFrame: 16 MiB payloads at most, short buffers incomplete', () => {
  assert.throws(() => decodeFrame(new Uint8Array(header(16777217))), { message: 'payload exceeds maximum size: 16777217 bytes' });
  assert.throws(() => decodeFrame(new Uint8Array(23)), { message: 'incomplete frame header or payload' });
  assert.throws(() => decodeFrame(new Uint8Array([...header(10), ...new Array(9).fill(0)])), { message: 'incomplete frame header or payload' });
  const atLimit = new Uint8Array(24 + 16777216);
  atLimit.set(header(16777216));
  assert.equal(decodeFrame(atLimit).payload.length, 16777216);
});

test('a Pong echoes the Ping\'s eight bytes', () => {
  const ping = decodeFrame(encodeFrame({ type: PacketType.Ping, sequence: 5, timestampUs: 123n, payload: new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]) }));
  const pong = decodeFrame(pongFor(ping, 9, 456n));
  assert.equal(pong.type, PacketType.Pong);
  assert.equal(pong.sequence, 9);
  assert.equal(pong.flags, 0);
  assert.deepEqual([...pong.payload], [1, 2, 3, 4, 5, 6, 7, 8]);
});

test('video flags: codec field and kind bits', () => {
  assert.equal(videoFlags('h264'), 0x0000);
  assert.equal(videoFlags('h264') | FLAG_CODEC_CONFIG, 0x0002);
  assert.equal(videoFlags('mjpeg') | FLAG_KEYFRAME, 0x0009);
  assert.equal(videoFlags('h265', { keyframe: true }), 0x0005);
});
