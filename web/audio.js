// The microphone as the PC's audio frames: an AudioContext (made in the
// Start button's click, as browsers ask) feeds the microphone track into the
// "pcm-blocks" AudioWorklet, whose 10 ms blocks of 48 kHz 16-bit PCM come
// back here and go to `onBlock` while audio is enabled. Owned by the page's
// stream; close() releases the context.

export class MicrophoneAudio {
  #context;
  #source = null;
  #node = null;
  #ready;
  enabled = true;
  onBlock = () => {};

  // Call from a user gesture.
  constructor() {
    try {
      this.#context = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
    } catch {
      this.#context = new AudioContext({ latencyHint: 'interactive' });
    }
    this.#ready = this.#context.audioWorklet.addModule(new URL('pcm_worklet.js', import.meta.url));
    this.#context.resume().catch(() => {});
  }

  get sampleRate() {
    return this.#context.sampleRate;
  }

  // Starts cutting `track` (a microphone MediaStreamTrack) into blocks.
  async attach(track) {
    await this.#ready;
    this.#detach();
    const stream = new MediaStream([track]);
    try {
      this.#source = this.#context.createMediaStreamSource(stream);
    } catch (error) {
      // Some browsers refuse a context whose rate differs from the
      // microphone's; one at the microphone's own rate is resampled in the worklet.
      await this.#context.close();
      this.#context = new AudioContext({ latencyHint: 'interactive' });
      this.#ready = this.#context.audioWorklet.addModule(new URL('pcm_worklet.js', import.meta.url));
      await this.#ready;
      this.#source = this.#context.createMediaStreamSource(stream);
    }
    this.#node = new AudioWorkletNode(this.#context, 'pcm-blocks', { numberOfInputs: 1, numberOfOutputs: 1, channelCount: 1, channelCountMode: 'explicit' });
    this.#node.port.onmessage = (event) => {
      if (this.enabled) this.onBlock(new Uint8Array(event.data));
    };
    // A silent path to the output keeps the graph running on every engine.
    const silence = this.#context.createGain();
    silence.gain.value = 0;
    this.#source.connect(this.#node).connect(silence).connect(this.#context.destination);
    // Not awaited: a context may wait for an output device before it runs.
    this.#context.resume().catch(() => {});
  }

  #detach() {
    this.#source?.disconnect();
    this.#node?.disconnect();
    if (this.#node) this.#node.port.onmessage = null;
    this.#source = null;
    this.#node = null;
  }

  async close() {
    this.#detach();
    if (this.#context.state !== 'closed') await this.#context.close();
  }
}
