// The camera as a site takes it: getUserMedia with a frame-rate constraint
// (a minimum, then an exact rate), the pictures counted for two seconds as
// the page presents them once the stream has run for a second, one drawn into a canvas, and the same camera sent
// through a call between two peer connections of this page. The result goes
// to the test's listener as JSON; the test judges it.
'use strict';

const kCountSeconds = 2;
const kNoPictureSeconds = 15;

function log(line) {
  document.getElementById('log').textContent += line + '\n';
}

// Pictures per second a <video> presents over `seconds`; 0 when none comes
// within kNoPictureSeconds.
function countPictures(video, seconds = kCountSeconds) {
  return new Promise((resolve) => {
    const none = setTimeout(() => resolve(0), kNoPictureSeconds * 1000);
    let first = null;
    const onFrame = (now, metadata) => {
      if (first === null) {
        clearTimeout(none);
        first = { now, frames: metadata.presentedFrames };
      } else if (now - first.now >= seconds * 1000) {
        resolve(((metadata.presentedFrames - first.frames) * 1000) / (now - first.now));
        return;
      }
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
  });
}

async function play(video, stream) {
  video.srcObject = stream;
  await video.play();
}

function drawPicture(video) {
  const canvas = document.getElementById('picture');
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  canvas.getContext('2d').drawImage(video, 0, 0);
  return canvas.toDataURL('image/png');
}

// A browser may answer the first request before its list of cameras is
// complete (Chromium asks the portal and PipeWire at that moment and can be
// early): NotFoundError then, and a devicechange once the camera is known.
// Such a request is asked again once, after that event, as a user would
// reload; the result says so.
let askedAgain = false;
async function getUserMedia(constraints) {
  try {
    return await navigator.mediaDevices.getUserMedia(constraints);
  } catch (error) {
    if (error.name !== 'NotFoundError' || askedAgain) throw error;
    askedAgain = true;
    await new Promise((resolve) => {
      navigator.mediaDevices.addEventListener('devicechange', resolve, { once: true });
      setTimeout(resolve, 10000);
    });
    return await navigator.mediaDevices.getUserMedia(constraints);
  }
}

// One getUserMedia with `frameRate`: the settings, the rate on the page,
// and (once) the picture.
async function takeCamera(frameRate, withPicture) {
  const stream = await getUserMedia({ video: { width: 1280, height: 720, frameRate } });
  try {
    const video = document.getElementById('camera');
    await play(video, stream);
    const [track] = stream.getVideoTracks();
    const result = { constraint: frameRate, label: track.label, settings: track.getSettings() };
    await countPictures(video, 1);  // the stream's start-up is not counted
    result.fps = await countPictures(video);
    if (withPicture) result.picture = drawPicture(video);
    return result;
  } finally {
    for (const track of stream.getTracks()) track.stop();
  }
}

// The camera through a call: one peer connection sends it, the other receives it.
async function callRate() {
  const stream = await getUserMedia({ video: { width: 1280, height: 720, frameRate: { exact: 30 } } });
  const sender = new RTCPeerConnection();
  const receiver = new RTCPeerConnection();
  try {
    sender.onicecandidate = (event) => event.candidate && receiver.addIceCandidate(event.candidate);
    receiver.onicecandidate = (event) => event.candidate && sender.addIceCandidate(event.candidate);
    const received = new Promise((resolve) => { receiver.ontrack = (event) => resolve(event.streams[0]); });
    for (const track of stream.getTracks()) sender.addTrack(track, stream);
    await sender.setLocalDescription(await sender.createOffer());
    await receiver.setRemoteDescription(sender.localDescription);
    await receiver.setLocalDescription(await receiver.createAnswer());
    await sender.setRemoteDescription(receiver.localDescription);
    const video = document.getElementById('call');
    await play(video, await received);
    await countPictures(video);  // the encoder's start-up is not counted
    return await countPictures(video);
  } finally {
    sender.close();
    receiver.close();
    for (const track of stream.getTracks()) track.stop();
  }
}

async function run() {
  const result = {};
  try {
    result.takes = [await takeCamera({ min: 15 }, true), await takeCamera({ exact: 30 }, false)];
    const devices = await navigator.mediaDevices.enumerateDevices();
    result.cameras = devices.filter((d) => d.kind === 'videoinput').map((d) => ({ label: d.label, id: d.deviceId }));
    result.call_fps = await callRate();
  } catch (error) {
    result.error = `${error.name}: ${error.message}${error.constraint ? ` (${error.constraint})` : ''}`;
  }
  result.asked_again = askedAgain;
  log(JSON.stringify({ ...result, takes: undefined }));
  await fetch('/result', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(result) });
}

run();
