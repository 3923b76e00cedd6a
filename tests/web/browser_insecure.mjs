// Opens `plain` (the page over http from another machine) in Chromium and
// checks that the page says it needs the secure address and links `secure`.
// Usage: node --experimental-websocket browser_insecure.mjs PLAIN_URL SECURE_URL
import assert from 'node:assert/strict';
import { Chromium } from './browsers/cdp.mjs';

const [plain, secure] = process.argv.slice(2);
const browser = await Chromium.launch({ url: plain });
try {
  const stage = await browser.waitFor('window.harbinova?.stage', 20);
  const shown = await browser.evaluate('({ title: document.getElementById("problem-title").textContent, link: document.getElementById("problem-link").href, visible: !document.getElementById("problem").hidden, secure: window.isSecureContext })');
  console.log(`over ${plain}: stage ${stage}, "${shown.title}" → ${shown.link}`);
  assert.equal(shown.secure, false);
  assert.equal(stage, 'insecure');
  assert.ok(shown.visible);
  assert.match(shown.title, /needs the secure address/);
  assert.equal(shown.link, secure);
  if (process.env.QUILLONEX_WEB_SCREENSHOTS) await browser.screenshot(`${process.env.QUILLONEX_WEB_SCREENSHOTS}/chromium-insecure.png`);
} finally {
  await browser.close();
}
