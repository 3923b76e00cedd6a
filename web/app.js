// The camera page's entry point: wires the Start button to the camera, the
// encoder and the link to the PC. Filled in module by module.
const start = document.getElementById('start');
start.addEventListener('click', () => {
  document.getElementById('state-text').textContent = 'Starting…';
});
