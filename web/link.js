// The link to the PC: one WebSocket on which every stream frame is one
// binary message each way. The PC speaks first (Hello); the page answers with
// its HelloAck and from then on answers each Ping with its Pong, hands each
// Command to `onCommand`, and numbers what it sends from 1. Owned by the
// page's stream; one PhoneLink per connection attempt.

import { PacketType, decodeFrame, encodeFrame, pongFor, wallClockUs } from './protocol.js';
import { helloAck, jsonFrame, parseCommand, parseHello } from './records.js';

export class PhoneLink {
  #socket;
  #sequence = 1;
  #name;
  #opened = false;
  #greeted = false;
  onReady = () => {}; // (desktop hello) after the HelloAck went out
  onCommand = () => {}; // (command, sequence)
  onClose = () => {}; // ({ opened, greeted, code, reason })
  onProblem = () => {}; // (text) a frame the page could not read

  constructor(url, name) {
    this.#name = name;
    this.#socket = new WebSocket(url);
    this.#socket.binaryType = 'arraybuffer';
    this.#socket.onopen = () => { this.#opened = true; };
    this.#socket.onmessage = (event) => this.#receive(event.data);
    this.#socket.onclose = (event) => this.onClose({ opened: this.#opened, greeted: this.#greeted, code: event.code, reason: event.reason });
  }

  get ready() {
    return this.#greeted && this.#socket.readyState === WebSocket.OPEN;
  }

  // Bytes handed to the socket but not yet sent.
  get buffered() {
    return this.#socket.bufferedAmount;
  }

  // Sends one frame ({ type, flags, timestampUs, payload }); false when the
  // link is not up.
  send(frame) {
    if (!this.ready) return false;
    this.#socket.send(encodeFrame({ ...frame, sequence: this.#sequence++ }));
    return true;
  }

  sendJson(type, record) {
    if (!this.ready) return false;
    this.#socket.send(jsonFrame(type, record, this.#sequence++, wallClockUs()));
    return true;
  }

  close() {
    this.#socket.onmessage = null;
    if (this.#socket.readyState <= WebSocket.OPEN) this.#socket.close(1000, 'page closed');
  }

  #receive(data) {
    if (typeof data === 'string') {
      this.onProblem('the PC sent a text message');
      return;
    }
    let frame;
    try {
      frame = decodeFrame(new Uint8Array(data));
    } catch (error) {
      this.onProblem(`unreadable frame: ${error.message}`);
      return;
    }
    if (!this.#greeted) {
      if (frame.type !== PacketType.Hello) {
        this.onProblem(`expected Hello first, got type ${frame.type}`);
        return;
      }
      let hello;
      try {
        hello = parseHello(frame.payload);
      } catch (error) {
        this.onProblem(`unreadable Hello: ${error.message}`);
        return;
      }
      this.#socket.send(jsonFrame(PacketType.HelloAck, helloAck(this.#name), this.#sequence++, wallClockUs()));
      this.#greeted = true;
      this.onReady(hello);
      return;
    }
    if (frame.type === PacketType.Ping) {
      this.#socket.send(pongFor(frame, this.#sequence++, wallClockUs()));
    } else if (frame.type === PacketType.Command) {
      let command;
      try {
        command = parseCommand(frame.payload);
      } catch (error) {
        this.onProblem(`unreadable command: ${error.message}`);
        return;
      }
      this.onCommand(command, frame.sequence);
    }
  }
}
