// What the phone's screen shows: the stage (ready, connecting, streaming,
// paused, refused, failed), a line of detail, the frame rate, codec and
// size, a note for commands the browser cannot carry out, and a problem box
// for what the user must fix. Reads nothing back; owned by app.js.

const STAGE_TITLES = {
  idle: 'Ready',
  starting: 'Starting…',
  connecting: 'Connecting…',
  streaming: 'Streaming',
  paused: 'Paused',
  refused: 'Address out of date',
  failed: 'Stopped',
  insecure: 'Secure address needed',
};

export class PageView {
  #el;
  #noteTimer = 0;

  constructor(doc) {
    const $ = (id) => doc.getElementById(id);
    this.#el = {
      app: $('app'), dot: $('state-dot'), text: $('state-text'), detail: $('state-detail'),
      fps: $('fps'), codec: $('codec'), size: $('size'), note: $('note'),
      start: $('start'), switch: $('switch'), stop: $('stop'),
      problem: $('problem'), problemTitle: $('problem-title'), problemText: $('problem-text'), problemLink: $('problem-link'),
      idle: $('preview-idle'),
    };
  }

  get buttons() {
    return { start: this.#el.start, switchCamera: this.#el.switch };
  }

  status({ stage, detail, tone }) {
    const el = this.#el;
    el.app.dataset.stage = stage;
    el.text.textContent = STAGE_TITLES[stage] ?? stage;
    el.detail.textContent = detail;
    el.dot.dataset.tone = tone;
  }

  figures({ fps, codec, width, height }) {
    const el = this.#el;
    el.fps.textContent = fps > 0 ? fps.toFixed(0) : '—';
    el.codec.textContent = codec === 'mjpeg' ? 'JPEG' : codec.toUpperCase();
    el.size.textContent = width && height ? `${width}×${height}` : '—';
  }

  note(text) {
    const el = this.#el;
    el.note.textContent = text;
    el.note.hidden = false;
    clearTimeout(this.#noteTimer);
    this.#noteTimer = setTimeout(() => { el.note.hidden = true; }, 8000);
  }

  problem(title, text, link = null) {
    const el = this.#el;
    el.problem.hidden = false;
    el.problemTitle.textContent = title;
    el.problemText.textContent = text;
    el.problemLink.hidden = !link;
    if (link) {
      el.problemLink.href = link;
      el.problemLink.textContent = link;
    }
  }

  clearProblem() {
    this.#el.problem.hidden = true;
  }

  cameraButtons({ started, cameras }) {
    this.#el.start.disabled = started;
    this.#el.switch.disabled = !started || cameras < 2;
  }
}
