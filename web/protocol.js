// The stream frame codec: the 24-byte header and payload that travel as one
// binary WebSocket message each way, byte for byte as over TCP.
//
//   offset size field
//   0      4    magic "QLNX"
//   4      1    version, always 1
//   5      1    packet type
//   6      2    flags, u16 little-endian
//   8      4    sequence, u32 little-endian (the sender's numbering)
//   12     8    timestamp, u64 little-endian, microseconds since 1970 UTC
//   20     4    payload length, u32 little-endian, at most 16 MiB
//   24     ...  payload
//
// Pure functions; frames are plain objects { type, flags, sequence,
// timestampUs (BigInt), payload (Uint8Array) }.

export const HEADER_SIZE = 24;
export const MAX_PAYLOAD = 16 * 1024 * 1024;
export const VERSION = 1;

export const PacketType = Object.freeze({
  Hello: 1,
  HelloAck: 2,
  Capabilities: 3,
  Command: 4,
  CommandAck: 5,
  VideoFrame: 10,
  AudioFrame: 11,
  Telemetry: 12,
  Ping: 20,
  Pong: 21,
  RelayControl: 30,
  EncryptedEnvelope: 40,
});

const typeNames = new Map(Object.entries(PacketType).map(([name, code]) => [code, name]));

export function packetTypeName(code) {
  return typeNames.get(code) ?? `type ${code}`;
}

export const FLAG_KEYFRAME = 0x0001;
export const FLAG_CODEC_CONFIG = 0x0002;
export const VideoCodecField = Object.freeze({ h264: 0, h265: 1, mjpeg: 2, raw: 3 });
export const AUDIO_STEREO = 0x0020;

// The flags of a VideoFrame header for `codec` ("h264", "mjpeg", ...).
export function videoFlags(codec, { keyframe = false, config = false } = {}) {
  return (VideoCodecField[codec] << 2) | (keyframe ? FLAG_KEYFRAME : 0) | (config ? FLAG_CODEC_CONFIG : 0);
}

const MAGIC = [0x51, 0x4c, 0x4e, 0x58]; // "QLNX"

// Header and payload in one buffer, ready for WebSocket.send.
export function encodeFrame({ type, flags = 0, sequence = 0, timestampUs = 0n, payload = new Uint8Array(0) }) {
  const bytes = new Uint8Array(HEADER_SIZE + payload.byteLength);
  const view = new DataView(bytes.buffer);
  bytes.set(MAGIC, 0);
  view.setUint8(4, VERSION);
  view.setUint8(5, type);
  view.setUint16(6, flags, true);
  view.setUint32(8, sequence >>> 0, true);
  view.setBigUint64(12, BigInt.asUintN(64, BigInt(timestampUs)), true);
  view.setUint32(20, payload.byteLength, true);
  bytes.set(payload, HEADER_SIZE);
  return bytes;
}

export class FrameError extends Error {}

// One frame from one message. Throws FrameError with the receiver's own texts,
// checked in its order: length, magic, version, type, payload size.
export function decodeFrame(buffer) {
  const bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
  if (bytes.byteLength < HEADER_SIZE) throw new FrameError('incomplete frame header or payload');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let i = 0; i < 4; ++i) {
    if (bytes[i] !== MAGIC[i]) throw new FrameError('invalid frame magic bytes');
  }
  const version = view.getUint8(4);
  if (version !== VERSION) throw new FrameError(`unsupported protocol version: ${version}`);
  const type = view.getUint8(5);
  if (!typeNames.has(type)) throw new FrameError(`unknown packet type: ${type}`);
  const length = view.getUint32(20, true);
  if (length > MAX_PAYLOAD) throw new FrameError(`payload exceeds maximum size: ${length} bytes`);
  if (bytes.byteLength < HEADER_SIZE + length) throw new FrameError('incomplete frame header or payload');
  return {
    type,
    flags: view.getUint16(6, true),
    sequence: view.getUint32(8, true),
    timestampUs: view.getBigUint64(12, true),
    payload: bytes.subarray(HEADER_SIZE, HEADER_SIZE + length),
  };
}

// The page's clock against the wall clock: performance.now() runs from
// timeOrigin on a monotonic clock, which may drift from the system's wall
// clock (Firefox fixes timeOrigin once; 1.4 s apart here after a clock
// adjustment), so the difference is measured again now and then.
let wallOffsetMs = 0;

export function syncWallClock() {
  wallOffsetMs = Date.now() - (performance.timeOrigin + performance.now());
}
syncWallClock();

// Wall-clock microseconds since 1970 (0 before 1970, as the receiver
// expects). `atMs`: a performance.now() reading.
export function wallClockUs(atMs = performance.now()) {
  const us = Math.round((performance.timeOrigin + atMs + wallOffsetMs) * 1000);
  return us > 0 ? BigInt(us) : 0n;
}

// The Pong that answers `ping`: its payload echoed unchanged.
export function pongFor(ping, sequence, timestampUs) {
  return encodeFrame({ type: PacketType.Pong, sequence, timestampUs, payload: ping.payload });
}
