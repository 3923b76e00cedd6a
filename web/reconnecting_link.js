// Keeps the page connected to the PC: one PhoneLink at a time, and after a
// drop a new one (in 1, 2, 3, then every 5 s), for as long as the page is
// open — the PC keeps waiting for its phone. After the PC refused the
// pairing token nothing more is tried. Owned by the page's stream; main thread.

import { PhoneLink } from './link.js';

const RETRY_MS = [1000, 2000, 3000, 5000];

export class ReconnectingLink {
  #url;
  #checkUrl;
  #name;
  #link = null;
  #retry = 0;
  #timer = 0;
  #refused = false;
  onConnecting = () => {}; // (retrying)
  onReady = () => {}; // (desktop hello)
  onDropped = () => {}; // a link ended; the next one is on its way
  onRefused = () => {}; // the PC does not know this token
  onCommand = () => {}; // (command, sequence)
  onProblem = () => {}; // (text)

  // `url`: the stream socket's; `checkUrl`: a plain request the PC answers
  // 403 for an unknown token; `name`: this phone's display name.
  constructor({ url, checkUrl, name }) {
    this.#url = url;
    this.#checkUrl = checkUrl;
    this.#name = name;
  }

  // The link, or null between links.
  get current() {
    return this.#link;
  }

  // Neither a link nor a retry on its way.
  get idle() {
    return !this.#link && !this.#timer && !this.#refused;
  }

  connect() {
    clearTimeout(this.#timer);
    this.#timer = 0;
    if (this.#refused) return;
    this.onConnecting(this.#retry > 0);
    const link = new PhoneLink(this.#url, this.#name);
    this.#link = link;
    link.onReady = (hello) => {
      this.#retry = 0;
      this.onReady(hello);
    };
    link.onCommand = (command, sequence) => this.onCommand(command, sequence);
    link.onProblem = (text) => this.onProblem(text);
    link.onClose = (info) => this.#closed(link, info);
  }

  async #closed(link, { opened, code }) {
    if (link !== this.#link) return;
    this.#link = null;
    if (code === 1008 || (!opened && await this.#tokenRefused())) {
      this.#refused = true;
      this.onRefused();
      return;
    }
    const delay = RETRY_MS[Math.min(this.#retry, RETRY_MS.length - 1)];
    this.#retry += 1;
    this.#timer = setTimeout(() => this.connect(), delay);
    this.onDropped();
  }

  // A socket that never opened: the PC answers a plain request for the
  // stream with 403 when the token is not (or no longer) the right one.
  async #tokenRefused() {
    try {
      const response = await fetch(this.#checkUrl, { cache: 'no-store' });
      return response.status === 403;
    } catch {
      return false;
    }
  }
}
