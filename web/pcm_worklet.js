// The AudioWorklet processor that cuts the microphone into the PC's 10 ms
// PCM blocks (pcm_blocks.js) and posts each block to the page as an
// ArrayBuffer. Runs on the browser's audio thread for the life of the node.
import { PcmBlocks } from './pcm_blocks.js';

class PcmBlockProcessor extends AudioWorkletProcessor {
  #blocks = new PcmBlocks(sampleRate);

  process(inputs) {
    const channel = inputs[0]?.[0];
    if (channel) {
      for (const block of this.#blocks.push(channel)) this.port.postMessage(block, [block]);
    }
    return true;
  }
}

registerProcessor('pcm-blocks', PcmBlockProcessor);
