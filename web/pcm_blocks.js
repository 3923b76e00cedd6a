// Microphone samples into the PC's audio frames: 48 kHz mono, signed 16-bit
// little-endian, 10 ms (480 samples, 960 bytes) a block. A microphone that
// runs at another rate is resampled on the way (linear interpolation; the
// blocks keep time exactly). Used by the AudioWorklet processor on the
// audio thread; pure apart from its own buffer.

export const OUTPUT_RATE = 48000;
export const BLOCK_SAMPLES = 480;

export class PcmBlocks {
  #step; // input samples per output sample
  #position = 0; // where the next output sample lies, in input samples from #previous
  #previous = 0; // the last input sample of the previous call
  #block = new Int16Array(BLOCK_SAMPLES);
  #filled = 0;

  constructor(inputRate = OUTPUT_RATE) {
    this.#step = inputRate / OUTPUT_RATE;
  }

  // Takes one run of float samples (-1..1); returns the finished blocks as
  // ArrayBuffers of little-endian 16-bit samples.
  push(samples) {
    const blocks = [];
    // Input sample k of this call sits at index k + 1; index 0 is the last
    // sample of the previous call.
    const at = (index) => (index === 0 ? this.#previous : samples[index - 1]);
    const last = samples.length;
    while (this.#position < last) {
      const base = Math.floor(this.#position);
      const fraction = this.#position - base;
      const value = fraction === 0 ? at(base) : at(base) + (at(base + 1) - at(base)) * fraction;
      this.#block[this.#filled++] = toInt16(value);
      if (this.#filled === BLOCK_SAMPLES) {
        blocks.push(littleEndian(this.#block));
        this.#filled = 0;
      }
      this.#position += this.#step;
    }
    if (last > 0) {
      this.#previous = samples[last - 1];
      this.#position -= last;
    }
    return blocks;
  }
}

function toInt16(value) {
  const clamped = Math.max(-1, Math.min(1, value));
  return Math.round(clamped * 32767);
}

function littleEndian(block) {
  const buffer = new ArrayBuffer(block.length * 2);
  const view = new DataView(buffer);
  for (let i = 0; i < block.length; ++i) view.setInt16(i * 2, block[i], true);
  return buffer;
}
