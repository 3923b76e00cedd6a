// The phone's browser of the window's test: Chromium, driven by the camera
// page's own test driver (tests/web/browsers), with a known picture as its
// fake camera, opens the address the window's QR code carries, trusting the
// certificate the receiver serves on that port by its public key's hash. It
// is tapped Start, prints "streaming" once the page streams, and stays until
// it is sent SIGTERM (then Chromium and its profile go).
// Usage: node --experimental-websocket window_browser_phone.mjs ADDRESS VIDEO.y4m
import { Chromium } from '../web/browsers/cdp.mjs';
import { spkiHashOf } from '../web/browsers/receiver.mjs';

const [address, video] = process.argv.slice(2);
const port = new URL(address).port;
const browser = await Chromium.launch({ url: address, video, spkiHash: await spkiHashOf(port) });
const end = async (code) => {
  await browser.close();
  process.exit(code);
};
process.on('SIGTERM', () => end(0));
try {
  await browser.tap('start');
  await browser.waitFor('window.harbinova.stage === "streaming"', 30);
  console.log('streaming');
} catch (error) {
  console.error(`the page did not stream: ${error.message}\n${browser.log.slice(-2000)}`);
  await end(1);
}
