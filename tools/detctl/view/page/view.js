// The live view's page: frames from the server's WebSocket (layout in frame_message.h) drawn on
// a canvas, one asked for whenever the last one is on the screen; contrast, zoom, start and stop.
// The attributes are in attributes.js, loaded before this.
'use strict';

const $ = (id) => document.getElementById(id);
const FORMAT_GRAY8 = 1, HEADER_MAGIC = 0x31465644;

const view = {
  socket: null,
  format: 'gray8',
  automatic: true,
  window: [0, 65535],        // the manual window
  shownWindow: [0, 65535],   // the one the frame on the screen was drawn with
  zoom: null,                // {x, y, w, h} in image pixels
  frame: null,               // the last frame's header
  shown: [],                 // times frames were drawn, for the page's own rate
  attributes: new Map(),     // id -> row state
  asked: false,
};

// The token of the URL the tool printed: the socket and every request to the detector show it.
const token = new URLSearchParams(location.search).get('token') || '';

function send(message) {
  if (view.socket && view.socket.readyState === WebSocket.OPEN)
    view.socket.send(JSON.stringify({...message, token}));
}

function sendMode() {
  send({type: 'mode', format: view.format, window: view.automatic ? 'auto' : view.window});
}

// The next frame once this one is on the screen; the timer covers a page that paints no frames.
function askForNext() {
  view.asked = false;
  const go = () => {
    if (view.asked) return;
    view.asked = true;
    send({type: 'next'});
  };
  requestAnimationFrame(go);
  setTimeout(go, 100);
}

function readHeader(buffer) {
  const d = new DataView(buffer);
  if (buffer.byteLength < 64 || d.getUint32(0, true) !== HEADER_MAGIC) return null;
  const h = {
    headerBytes: d.getUint16(4, true), format: d.getUint16(6, true),
    number: d.getUint32(8, true), width: d.getUint32(12, true), height: d.getUint32(16, true),
    low: d.getUint16(20, true), high: d.getUint16(22, true),
    darkest: d.getUint16(24, true), brightest: d.getUint16(26, true),
    received: d.getUint32(28, true), notPosted: d.getUint32(32, true),
    skipped: d.getUint32(36, true), rate: d.getFloat32(40, true),
    latencyAverage: d.getFloat32(44, true), latencyMax: d.getFloat32(48, true),
    bins: d.getUint32(52, true), streaming: (d.getUint32(56, true) & 1) !== 0,
  };
  const pixelBytes = h.format === FORMAT_GRAY8 ? 1 : 2;
  if (buffer.byteLength < h.headerBytes + h.width * h.height * pixelBytes) return null;
  h.histogram = new Uint32Array(buffer, 64, h.bins);
  return h;
}

// The window's grey for every 16-bit value, made again only when the window changes.
let ramp = {low: -1, high: -1, colours: new Uint32Array(65536)};
function rampFor(low, high) {
  if (ramp.low !== low || ramp.high !== high) {
    const span = Math.max(high - low, 1);
    for (let v = 0; v < 65536; ++v) {
      const g = v <= low ? 0 : v >= high ? 255 : Math.floor((v - low) * 255 / span);
      ramp.colours[v] = 0xff000000 | g * 0x010101;
    }
    ramp.low = low;
    ramp.high = high;
  }
  return ramp.colours;
}

function drawFrame(buffer) {
  const h = readHeader(buffer);
  if (!h) {
    $('message').textContent = 'a frame message that does not read';
    return;
  }
  const canvas = $('image');
  if (canvas.width !== h.width || canvas.height !== h.height) {
    canvas.width = h.width;
    canvas.height = h.height;
  }
  const count = h.width * h.height;
  const image = new ImageData(h.width, h.height);
  const rgba = new Uint32Array(image.data.buffer);
  let low = h.low, high = h.high;
  if (h.format === FORMAT_GRAY8) {
    const pixels = new Uint8Array(buffer, h.headerBytes, count);
    for (let i = 0; i < count; ++i) rgba[i] = 0xff000000 | pixels[i] * 0x010101;
  } else {
    if (!view.automatic) [low, high] = view.window;
    const pixels = new Uint16Array(buffer, h.headerBytes, count);
    const ramp = rampFor(low, high);
    for (let i = 0; i < count; ++i) rgba[i] = ramp[pixels[i]];
  }
  const context = canvas.getContext('2d');
  context.putImageData(image, 0, 0);
  view.frame = h;
  view.shownWindow = [low, high];
  if (!view.zoom)
    view.zoom = {x: h.width * 3 / 8, y: h.height * 3 / 8, w: h.width / 4, h: h.height / 4};
  drawZoom(canvas);
  drawHistogram(h);
  showFigures(h);
}

function drawZoom(canvas) {
  const z = view.zoom, zoom = $('zoom'), c = zoom.getContext('2d');
  c.imageSmoothingEnabled = false;
  zoom.height = Math.round(zoom.width * z.h / z.w) || 1;
  c.drawImage(canvas, z.x, z.y, z.w, z.h, 0, 0, zoom.width, zoom.height);
  const main = canvas.getContext('2d');
  main.strokeStyle = '#ffd23f';
  main.lineWidth = Math.max(1, canvas.width / 400);
  main.strokeRect(z.x, z.y, z.w, z.h);
}

function drawHistogram(h) {
  const canvas = $('histogram'), c = canvas.getContext('2d');
  const w = canvas.width, ht = canvas.height, bins = h.histogram;
  c.fillStyle = '#000';
  c.fillRect(0, 0, w, ht);
  let top = 1;
  for (const n of bins) top = Math.max(top, n);
  const scale = (ht - 4) / Math.log1p(top);
  c.fillStyle = '#8fb8e0';
  for (let x = 0; x < w; ++x) {
    const from = Math.floor(x * bins.length / w), to = Math.floor((x + 1) * bins.length / w);
    let n = 0;
    for (let b = from; b < Math.max(to, from + 1); ++b) n = Math.max(n, bins[b]);
    const bar = Math.log1p(n) * scale;
    c.fillRect(x, ht - bar, 1, bar);
  }
  c.fillStyle = '#ffd23f';
  for (const v of view.shownWindow) c.fillRect(Math.round(v * (w - 1) / 65535), 0, 1, ht);
}

function showFigures(h) {
  const now = performance.now();
  view.shown.push(now);
  while (view.shown.length > 1 && now - view.shown[0] > 2000) view.shown.shift();
  const span = (view.shown[view.shown.length - 1] - view.shown[0]) / 1000;
  $('frame').textContent = h.number;
  $('size').textContent = `${h.width} x ${h.height}`;
  $('rate').textContent = h.rate.toFixed(1);
  $('shown-rate').textContent = span > 0 ? ((view.shown.length - 1) / span).toFixed(1) : '-';
  $('latency').textContent =
      `${h.latencyAverage.toFixed(1)} ms average, ${h.latencyMax.toFixed(0)} ms at most`;
  $('not-posted').textContent = h.notPosted;
  $('skipped').textContent = h.skipped;
  if (view.automatic) {
    $('low').value = view.shownWindow[0];
    $('high').value = view.shownWindow[1];
  }
}

function showState(state) {
  const badge = $('state');
  badge.textContent = state;
  badge.className = 'badge ' + state;
}

// The server's answers to the page's requests.
function onAnswer(answer) {
  switch (answer.type) {
  case 'attributes':
    showAttributes(answer.list);
    break;
  case 'written': {
    const a = answer.attribute, state = view.attributes.get(a.id);
    if (state) {
      state.dirty = false;
      state.row.className = 'written';
      if (state.input) state.input.value = a.value;
      state.row.dataset.written = String(a.value);
    }
    $('message').textContent = `${a.name} = ${a.value}${a.unit ? ' ' + a.unit : ''}`;
    break;
  }
  case 'state':
    showState(answer.streaming ? 'streaming' : 'stopped');
    if (answer.meaning) $('message').textContent = answer.meaning;
    break;
  case 'error': {
    const state = [...view.attributes.values()]
        .find((s) => answer.message.startsWith(s.attribute.name + ':'));
    refuse(state, answer.message);
    break;
  }
  }
}

// ---- Controls ----

function readWindow() {
  const low = Number($('low').value), high = Number($('high').value);
  if (Number.isInteger(low) && Number.isInteger(high) && low >= 0 && high <= 65535 && low < high)
    view.window = [low, high];
}

function setUpControls() {
  $('start').addEventListener('click', () => send({type: 'start'}));
  $('stop').addEventListener('click', () => send({type: 'stop'}));
  $('automatic').addEventListener('change', (e) => {
    view.automatic = e.target.checked;
    readWindow();
    sendMode();
  });
  for (const id of ['low', 'high'])
    $(id).addEventListener('change', () => {
      $('automatic').checked = view.automatic = false;
      readWindow();
      sendMode();
    });
  $('format').addEventListener('change', (e) => {
    view.format = e.target.value;
    sendMode();
  });
  // Drag a rectangle on the picture to zoom into it.
  const canvas = $('image');
  let from = null;
  const at = (e) => {
    const r = canvas.getBoundingClientRect();
    return {x: (e.clientX - r.left) * canvas.width / r.width,
            y: (e.clientY - r.top) * canvas.height / r.height};
  };
  canvas.addEventListener('mousedown', (e) => { from = at(e); });
  window.addEventListener('mouseup', (e) => {
    if (!from) return;
    const to = at(e), w = Math.abs(to.x - from.x), h = Math.abs(to.y - from.y);
    if (w >= 4 && h >= 4)
      view.zoom = {x: Math.min(from.x, to.x), y: Math.min(from.y, to.y), w, h};
    from = null;
  });
}

function connect() {
  const socket = new WebSocket(`ws://${location.host}/socket?token=${encodeURIComponent(token)}`);
  socket.binaryType = 'arraybuffer';
  view.socket = socket;
  socket.onopen = () => {
    sendMode();
    send({type: 'next'});
  };
  socket.onmessage = (e) => {
    if (typeof e.data === 'string') {
      onAnswer(JSON.parse(e.data));
      return;
    }
    drawFrame(e.data);
    askForNext();
  };
  socket.onclose = (e) => {
    showState('gone');
    const reason = e.reason ? ': ' + e.reason : '';
    $('message').textContent = token ? `the connection closed (${e.code}${reason})`
        : "this page needs the view's token: open the URL that detctl view printed";
  };
}

setUpControls();
connect();
// Values that change by themselves (temperature, counters) are read again now and then.
setInterval(() => send({type: 'attributes'}), 2000);
