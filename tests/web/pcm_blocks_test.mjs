// The microphone's samples into 10 ms blocks of 48 kHz 16-bit PCM.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PcmBlocks } from '../../web/pcm_blocks.js';

function tone(rate, seconds, hz, quantum = 128) {
  const runs = [];
  const total = Math.round(rate * seconds);
  for (let at = 0; at < total; at += quantum) {
    runs.push(Float32Array.from({ length: Math.min(quantum, total - at) }, (_, i) => 0.5 * Math.sin(2 * Math.PI * hz * (at + i) / rate)));
  }
  return runs;
}

function blocksOf(rate, runs) {
  const pcm = new PcmBlocks(rate);
  return runs.flatMap((run) => pcm.push(run)).map((buffer) => new DataView(buffer));
}

// Rising zero crossings per second of the joined blocks.
function frequency(views) {
  let crossings = 0;
  let previous = 0;
  let count = 0;
  for (const view of views) {
    for (let i = 0; i < view.byteLength; i += 2, ++count) {
      const sample = view.getInt16(i, true);
      if (previous < 0 && sample >= 0) crossings += 1;
      previous = sample;
    }
  }
  return crossings / (count / 48000);
}

test('blocks are 480 little-endian samples; 1.015 s gives 101 at 48, 44.1 and 16 kHz', () => {
  for (const rate of [48000, 44100, 16000]) {
    const views = blocksOf(rate, tone(rate, 1.015, 1000));
    assert.equal(views.length, 101, `${rate} Hz`);
    assert.ok(views.every((v) => v.byteLength === 960));
    assert.ok(Math.abs(frequency(views) - 1000) < 5, `${rate} Hz: ${frequency(views)} Hz`);
  }
});

test('48 kHz passes through sample for sample, full scale clamps', () => {
  const input = Float32Array.from({ length: 481 }, (_, i) => (i === 1 ? 2 : i === 2 ? -2 : i / 1000));
  const [block] = blocksOf(48000, [input]);
  // One sample of delay: the first is the (silent) sample before the first run.
  assert.equal(block.getInt16(0, true), 0);
  assert.equal(block.getInt16(2, true), 0);
  assert.equal(block.getInt16(4, true), 32767);
  assert.equal(block.getInt16(6, true), -32767);
  assert.equal(block.getInt16(8, true), Math.round(0.003 * 32767));
});
