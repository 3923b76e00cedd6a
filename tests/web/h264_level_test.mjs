// The codec string's level follows the size, rate and bit rate.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { codecStrings, levelIdc } from '../../web/h264_level.js';

test('the smallest level that holds the stream', () => {
  const cases = [
    // width, height, fps, kbit/s, level_idc
    [640, 480, 30, 2000, 0x1e], // 3.0
    [1280, 720, 30, 4000, 0x1f], // 3.1: 3600 macroblocks, 108,000 a second
    [1280, 720, 60, 4000, 0x20], // 3.2
    [1920, 1080, 30, 4000, 0x28], // 4.0 (3.1 is refused at 1080p)
    [1920, 1080, 30, 30000, 0x29], // 4.1 for the bit rate
    [1920, 1080, 60, 8000, 0x2a], // 4.2
    [3840, 2160, 30, 20000, 0x33], // 5.1
    [3840, 2160, 60, 20000, 0x34], // 5.2
  ];
  for (const [w, h, fps, kbps, idc] of cases) assert.equal(levelIdc(w, h, fps, kbps), idc, `${w}x${h}@${fps} ${kbps}`);
});

test('codec strings: constrained baseline first, then high and main, same level', () => {
  assert.deepEqual(codecStrings(1920, 1080, 30, 4000), ['avc1.42E028', 'avc1.640028', 'avc1.4D4028']);
  assert.deepEqual(codecStrings(1280, 720, 30, 4000), ['avc1.42E01F', 'avc1.64001F', 'avc1.4D401F']);
  // High profile allows 1.25 times the bit rate: 17,000 kbit/s fits its 3.1.
  assert.deepEqual(codecStrings(1280, 720, 30, 17000), ['avc1.42E020', 'avc1.64001F', 'avc1.4D4020']);
});
