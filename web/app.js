// The camera page's entry point. Checks what the page needs (the pairing
// token in the address, a secure context with a camera), then hands the
// Start button to a PhoneStream and mirrors its state on the screen. The
// stream's state is also readable as window.harbinova (for the page's tests
// and anyone curious in the browser's console).

import { PageView } from './ui.js';
import { PhoneStream } from './stream.js';
import { cameraAvailable, secureAddress, tokenFrom } from './address.js';

const view = new PageView(document);
// Another token in the address is another pairing: start afresh with it.
window.addEventListener('hashchange', () => location.reload());
const token = tokenFrom(location.hash);
window.harbinova = { stage: 'idle', problem: null, notes: [] };

function stop(stage, detail, title, text, link = null) {
  window.harbinova.stage = stage;
  window.harbinova.problem = title;
  view.status({ stage, detail, tone: 'bad' });
  view.problem(title, text, link);
  view.buttons.start.disabled = true;
}

if (!cameraAvailable(window)) {
  stop('insecure', 'Over a plain http address the browser gives this page no camera.', 'This page needs the secure address',
    'Open the secure address instead. Your browser warns once that the PC\'s certificate is its own: compare the fingerprint the PC shows, then proceed.',
    secureAddress(location));
} else if (!token) {
  stop('refused', 'The pairing code is missing from this address.', 'This address is incomplete',
    'Open the whole address the PC shows (it ends with # and a code), or scan the code on the PC\'s screen again.');
} else {
  const stream = new PhoneStream({ video: document.getElementById('preview'), location, token });
  window.harbinova.stream = stream;
  stream.onStatus = (status) => {
    window.harbinova.stage = status.stage;
    view.status(status);
    if (status.stage === 'refused') view.problem('Address out of date', 'The PC no longer accepts this address. Open the address the PC shows now, or scan its code again.');
    view.cameraButtons({ started: true, cameras: stream.cameraCount });
  };
  stream.onFigures = (figures) => view.figures(figures);
  stream.onNote = (text) => {
    window.harbinova.notes.push(text);
    view.note(text);
  };
  view.buttons.start.addEventListener('click', () => {
    view.cameraButtons({ started: true, cameras: 0 });
    stream.start().catch((error) => {
      window.harbinova.stage = 'failed';
      window.harbinova.problem = error.message;
      view.status({ stage: 'failed', detail: 'The camera could not start.', tone: 'bad' });
      view.problem('The camera could not start', `${error.name === 'NotAllowedError' ? 'The browser was not allowed to use the camera. Allow it in the site settings and reload this page.' : error.message}`);
      view.buttons.start.disabled = false;
    });
  });
  view.buttons.switchCamera.addEventListener('click', () => stream.switchCamera());
}
