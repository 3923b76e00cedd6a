// Which H.264 codec string fits a picture size and rate. Browsers refuse a
// level too small for the size (avc1.42E01F, level 3.1, fails at 1920x1080),
// so the level is the smallest whose frame size, macroblock rate and bit
// rate limits (the standard's table A-1) hold the stream. Pure functions.

// [level_idc, max frame size in macroblocks, max macroblocks/s, max kbit/s (Baseline/Main)]
const LEVELS = [
  [0x1e, 1620, 40500, 10000], // 3.0
  [0x1f, 3600, 108000, 14000], // 3.1
  [0x20, 5120, 216000, 20000], // 3.2
  [0x28, 8192, 245760, 20000], // 4.0
  [0x29, 8192, 245760, 50000], // 4.1
  [0x2a, 8704, 522240, 50000], // 4.2
  [0x32, 22080, 589824, 135000], // 5.0
  [0x33, 36864, 983040, 240000], // 5.1
  [0x34, 36864, 2073600, 240000], // 5.2
];

// Profiles tried in order: Constrained Baseline decodes everywhere, then High, then Main.
export const PROFILES = [
  { name: 'constrained baseline', prefix: '42E0', bitrateFactor: 1 },
  { name: 'high', prefix: '6400', bitrateFactor: 1.25 },
  { name: 'main', prefix: '4D40', bitrateFactor: 1 },
];

export function levelIdc(width, height, fps, bitrateKbps, bitrateFactor = 1) {
  const macroblocks = Math.ceil(width / 16) * Math.ceil(height / 16);
  const rate = macroblocks * Math.max(1, fps);
  const level = LEVELS.find(([, frame, mbps, kbps]) => macroblocks <= frame && rate <= mbps && bitrateKbps <= kbps * bitrateFactor);
  return (level ?? LEVELS[LEVELS.length - 1])[0];
}

const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, '0');

// The codec strings for one stream, in the order to try them.
export function codecStrings(width, height, fps, bitrateKbps) {
  return PROFILES.map((p) => `avc1.${p.prefix}${hex2(levelIdc(width, height, fps, bitrateKbps, p.bitrateFactor))}`);
}
