// Splitting a key chunk of the browser's H.264 encoder into the
// configuration frame (SPS, PPS) and the picture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nalUnits, splitParameterSets } from '../../web/annexb.js';

const SPS = [0x67, 0x42, 0xe0, 0x28, 0xaa];
const PPS = [0x68, 0xce, 0x3c, 0x80];
const SEI = [0x06, 0x05, 0x01];
const IDR1 = [0x65, 0x88, 0x84, 0x00, 0x21];
const IDR2 = [0x65, 0x00, 0x11, 0x22];

test('a key chunk: parameter sets apart, the slices and SEI stay in the picture', () => {
  // Mixed start codes (4 and 3 bytes), a trailing zero before the next start code.
  const chunk = new Uint8Array([0, 0, 0, 1, ...SPS, 0, 0, 0, 1, ...PPS, 0, 0, 1, ...SEI, 0, 0, 0, 0, 1, ...IDR1, 0, 0, 1, ...IDR2]);
  const { parameterSets, picture } = splitParameterSets(chunk);
  assert.deepEqual([...parameterSets], [0, 0, 0, 1, ...SPS, 0, 0, 0, 1, ...PPS]);
  assert.deepEqual([...picture], [0, 0, 0, 1, ...SEI, 0, 0, 0, 1, ...IDR1, 0, 0, 0, 1, ...IDR2]);
});

test('a delta chunk has no parameter sets; bytes before the first start code are no unit', () => {
  const chunk = new Uint8Array([0x99, 0, 0, 1, 0x41, 0x9a, 0x02]);
  assert.deepEqual(nalUnits(chunk), [[4, 7]]);
  const { parameterSets, picture } = splitParameterSets(chunk);
  assert.equal(parameterSets.length, 0);
  assert.deepEqual([...picture], [0, 0, 0, 1, 0x41, 0x9a, 0x02]);
});
