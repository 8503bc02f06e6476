// The live view's page: frames from the server's WebSocket (layout in frame_message.h), drawn at
// the browser's next animation frame, the newest one that came. 16-bit frames go to the GPU as
// an integer texture, with the window and the colour map applied in a shader, so a contrast
// change is a redraw without a new upload; a browser without WebGL2 draws on a 2D canvas and
// takes 8-bit frames rendered by the server. The page gives the server a credit of frames: one
// back for each frame it has drawn or passed over, so a page that keeps up gets every frame and
// one that cannot gets the newest. The attributes are in attributes.js, loaded before this.
'use strict';

const $ = (id) => document.getElementById(id);
const FORMAT_GRAY8 = 1, HEADER_MAGIC = 0x31465644;
// Frames the server may have on their way to the page: one drawn while the next travels.
const CREDIT = 2;

const view = {
  socket: null,
  renderer: null,            // 'webgl2' or '2d', chosen once at load
  format: 'gray8',
  automatic: true,
  window: [0, 65535],        // the manual window
  shownWindow: [0, 65535],   // the one the frame on the screen was drawn with
  colours: 'grey',
  binned: false,             // ask the server for frames binned to the size drawn at
  zoom: null,                // {x, y, w, h} in the frame's pixels
  frame: null,               // the header of the frame on the screen
  pending: [],               // the frames that came and are not yet drawn, at most two
  done: 0,                   // frames drawn or passed over since credit was last given back
  passedOver: 0,             // frames that came but were replaced before they were drawn
  shown: [],                 // when frames were drawn, for the page's own rate
  paintLatency: [],          // [when drawn, ms from arrival to drawing]
  uploads: 0,                // pixel uploads to the GPU, and draws of the picture
  draws: 0,
  attributes: new Map(),     // id -> row state
};

// The token of the URL the tool printed: the socket and every request to the detector show it.
const token = new URLSearchParams(location.search).get('token') || '';

function send(message) {
  if (view.socket && view.socket.readyState === WebSocket.OPEN)
    view.socket.send(JSON.stringify({...message, token}));
}

function sendMode() {
  const mode = {type: 'mode', format: view.format, window: view.automatic ? 'auto' : view.window};
  const fit = view.binned && drawnSize();
  if (fit) mode.fit = fit;
  send(mode);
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
    bin: d.getUint16(60, true) || 1,
  };
  const pixelBytes = h.format === FORMAT_GRAY8 ? 1 : 2;
  if (buffer.byteLength < h.headerBytes + h.width * h.height * pixelBytes) return null;
  h.histogram = new Uint32Array(buffer, 64, h.bins);
  h.pixels = pixelBytes === 1 ? new Uint8Array(buffer, h.headerBytes, h.width * h.height)
                              : new Uint16Array(buffer, h.headerBytes, h.width * h.height);
  return h;
}

// ---- Colour maps: 256 RGBA entries from black to the brightest ----

const COLOUR_MAPS = {
  grey: (t) => [t, t, t],
  // Black through red and yellow to white.
  heat: (t) => [Math.min(1, 3 * t), Math.min(1, Math.max(0, 3 * t - 1)),
                Math.min(1, Math.max(0, 3 * t - 2))],
};

function colourTable(name) {
  const table = new Uint8Array(256 * 4), f = COLOUR_MAPS[name] || COLOUR_MAPS.grey;
  for (let i = 0; i < 256; ++i) {
    const c = f(i / 255);
    for (let k = 0; k < 3; ++k) table[4 * i + k] = Math.round(c[k] * 255);
    table[4 * i + 3] = 255;
  }
  return table;
}

// The window's grey level (0..255) of a 16-bit value, as the server's 8-bit rendering has it.
function levelOf(v, low, high) {
  const span = Math.max(high - low, 1);
  return v <= low ? 0 : v >= high ? 255 : Math.floor((v - low) * 255 / span);
}

// ---- The GPU renderer: the pixels as an R16UI (or R8UI) texture, window and map in a shader ----

const VERTEX_SHADER = `#version 300 es
void main() {
  // One triangle over the whole canvas.
  vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}`;

const FRAGMENT_SHADER = `#version 300 es
precision highp float;
precision highp int;
uniform highp usampler2D pixels;
uniform sampler2D colours;
uniform bool rendered;   // 8-bit levels from the server, the window already applied
uniform float low, high;
uniform vec2 canvas;
out vec4 colour;
void main() {
  // The texture stretched over the canvas, pixel for pixel or (the zoom) larger.
  ivec2 size = textureSize(pixels, 0);
  vec2 scale = vec2(size) / canvas;
  ivec2 at = min(ivec2(floor(vec2(gl_FragCoord.x, canvas.y - gl_FragCoord.y) * scale)), size - 1);
  float v = float(texelFetch(pixels, at, 0).r);
  int level;
  if (rendered) level = int(v);
  else if (v <= low) level = 0;
  else if (v >= high) level = 255;
  else level = int(floor((v - low) * 255.0 / max(high - low, 1.0)));
  colour = texelFetch(colours, ivec2(level, 0), 0);
}`;

class GpuRenderer {
  constructor(canvas, gl) {
    this.canvas = canvas;
    this.gl = gl;
    const program = gl.createProgram();
    for (const [type, source] of [[gl.VERTEX_SHADER, VERTEX_SHADER],
                                  [gl.FRAGMENT_SHADER, FRAGMENT_SHADER]]) {
      const shader = gl.createShader(type);
      gl.shaderSource(shader, source);
      gl.compileShader(shader);
      if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS))
        throw new Error(gl.getShaderInfoLog(shader));
      gl.attachShader(program, shader);
    }
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS))
      throw new Error(gl.getProgramInfoLog(program));
    gl.useProgram(program);
    this.uniforms = {};
    for (const name of ['pixels', 'colours', 'rendered', 'low', 'high', 'canvas'])
      this.uniforms[name] = gl.getUniformLocation(program, name);
    gl.uniform1i(this.uniforms.pixels, 0);
    gl.uniform1i(this.uniforms.colours, 1);
    gl.bindVertexArray(gl.createVertexArray());
    this.pixels = this.texture(0);
    this.colours = this.texture(1);
    this.size = null;
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
  }

  texture(unit) {
    const gl = this.gl, t = gl.createTexture();
    gl.activeTexture(gl.TEXTURE0 + unit);
    gl.bindTexture(gl.TEXTURE_2D, t);
    // Integer textures are read with texelFetch only: no filtering, no mipmaps.
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    return t;
  }

  setColours(table) {
    const gl = this.gl;
    gl.activeTexture(gl.TEXTURE1);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, 256, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, table);
  }

  // The frame's pixels, or only those of a region {x, y, w, h} (whole pixels within the frame).
  upload(h, region) {
    const gl = this.gl, eight = h.format === FORMAT_GRAY8;
    const r = region || {x: 0, y: 0, w: h.width, h: h.height};
    gl.activeTexture(gl.TEXTURE0);
    const key = `${r.w}x${r.h}x${h.format}`;
    const [internal, type] = eight ? [gl.R8UI, gl.UNSIGNED_BYTE] : [gl.R16UI, gl.UNSIGNED_SHORT];
    if (this.size !== key) {
      // A texture's storage is fixed once given: another size or format takes a new one.
      if (this.size !== null) {
        gl.deleteTexture(this.pixels);
        this.pixels = this.texture(0);
      }
      gl.texStorage2D(gl.TEXTURE_2D, 1, internal, r.w, r.h);
      this.size = key;
    }
    gl.pixelStorei(gl.UNPACK_ROW_LENGTH, h.width);
    gl.pixelStorei(gl.UNPACK_SKIP_PIXELS, r.x);
    gl.pixelStorei(gl.UNPACK_SKIP_ROWS, r.y);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, r.w, r.h, gl.RED_INTEGER, type, h.pixels);
    gl.uniform1i(this.uniforms.rendered, eight ? 1 : 0);
  }

  draw(low, high) {
    const gl = this.gl;
    gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    gl.uniform2f(this.uniforms.canvas, this.canvas.width, this.canvas.height);
    gl.uniform1f(this.uniforms.low, low);
    gl.uniform1f(this.uniforms.high, high);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }
}

// ---- The 2D renderer, for browsers without WebGL2 ----

class CanvasRenderer {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.frame = null;
    this.image = null;
    this.table = new Uint32Array(colourTable('grey').buffer);
    this.ramp = {low: -1, high: -1, colours: new Uint32Array(65536)};
  }

  setColours(table) {
    this.table = new Uint32Array(table.buffer);
    this.ramp.low = -1;
  }

  upload(h) {
    this.frame = h;
    if (!this.image || this.image.width !== h.width || this.image.height !== h.height)
      this.image = new ImageData(h.width, h.height);
  }

  rampFor(low, high) {
    const r = this.ramp;
    if (r.low !== low || r.high !== high) {
      for (let v = 0; v < 65536; ++v) r.colours[v] = this.table[levelOf(v, low, high)];
      r.low = low;
      r.high = high;
    }
    return r.colours;
  }

  draw(low, high) {
    const h = this.frame;
    if (!h) return;
    const rgba = new Uint32Array(this.image.data.buffer), pixels = h.pixels, n = pixels.length;
    const map = h.format === FORMAT_GRAY8 ? this.table : this.rampFor(low, high);
    for (let i = 0; i < n; ++i) rgba[i] = map[pixels[i]];
    this.context.putImageData(this.image, 0, 0);
  }
}

function gpuRenderer(canvas) {
  const gl = canvas.getContext('webgl2', {preserveDrawingBuffer: false, antialias: false,
                                          depth: false, alpha: false});
  if (!gl) return null;
  try {
    return new GpuRenderer(canvas, gl);
  } catch (e) {
    console.log(`WebGL2 could not be used: ${e.message}`);
    return null;
  }
}

function chooseRenderer() {
  const canvas = $('image');
  const gpu = gpuRenderer(canvas);
  // The zoom has a GPU picture of its own, from the zoomed pixels only: copying from the big
  // canvas would read the whole picture back from the GPU for every frame.
  const zoom = gpu && gpuRenderer($('zoom'));
  if (gpu && zoom) {
    view.renderer = 'webgl2';
    zoomRenderer = zoom;
    return gpu;
  }
  // A canvas keeps the context it gave first: the 2D picture needs a canvas of its own.
  const plain = canvas.cloneNode();
  canvas.replaceWith(plain);
  view.renderer = '2d';
  return new CanvasRenderer(plain);
}

let renderer = null, zoomRenderer = null;

// ---- Frames: taken as they come, the newest drawn at the next animation frame ----

function onFrame(buffer) {
  const h = readHeader(buffer);
  if (!h) {
    $('message').textContent = 'a frame message that does not read';
    return;
  }
  h.arrived = performance.now();
  // Two frames that come within one animation frame are drawn one after the other, the second
  // at the next; a third means the page is behind, and the oldest is passed over.
  view.pending.push(h);
  if (view.pending.length > 2) {
    view.pending.shift();
    ++view.passedOver;
    ++view.done;
  }
  scheduleDraw();
}

let drawScheduled = false, lastAnimationFrame = 0;
function scheduleDraw() {
  if (drawScheduled) return;
  drawScheduled = true;
  requestAnimationFrame(() => {
    lastAnimationFrame = performance.now();
    drawPending();
  });
}
// A page that is not painted (hidden, so no animation frames) draws and takes frames all the
// same, slowly; one that is painted draws only at animation frames.
setInterval(() => {
  if (performance.now() - lastAnimationFrame > 100) drawPending();
}, 100);

function windowFor(h) {
  return h.format !== FORMAT_GRAY8 && !view.automatic ? view.window : [h.low, h.high];
}

function drawPending() {
  if (!drawScheduled) return;
  drawScheduled = false;
  const h = view.pending.shift();
  if (!h) return;
  if (view.pending.length) scheduleDraw();
  sizeCanvas(h);
  renderer.upload(h);
  ++view.uploads;
  view.frame = h;
  redraw();
  // The frames done with go back to the server as credit, so the next comes while this one is
  // on the screen.
  for (++view.done; view.done > 0; --view.done) send({type: 'next'});
  const now = performance.now();
  view.shown.push(now);
  view.paintLatency.push([now, now - h.arrived]);
  drawHistogram(h);
  showFigures(h);
}

// The frame on the screen drawn again with the window and colours as they are now.
function redraw() {
  const h = view.frame;
  if (!h) return;
  const [low, high] = windowFor(h);
  renderer.draw(low, high);
  ++view.draws;
  view.shownWindow = [low, high];
  if (!view.zoom) {
    const w = h.width * h.bin, ht = h.height * h.bin;
    view.zoom = {x: w * 3 / 8, y: ht * 3 / 8, w: w / 4, h: ht / 4};
  }
  drawZoom();
}

// The zoomed region pixel for pixel, from the frame's own pixels (binned ones when binned).
function drawZoom() {
  const h = view.frame, z = view.zoom, zoom = $('zoom'), b = h.bin;
  const height = Math.round(zoom.width * z.h / z.w) || 1;
  if (zoom.height !== height) zoom.height = height;
  if (zoomRenderer) {
    const x = Math.min(Math.floor(z.x / b), h.width - 1);
    const y = Math.min(Math.floor(z.y / b), h.height - 1);
    const region = {x, y, w: Math.max(1, Math.min(Math.round(z.w / b), h.width - x)),
                    h: Math.max(1, Math.min(Math.round(z.h / b), h.height - y))};
    const key = `${h.number}/${h.format}/${region.x},${region.y},${region.w},${region.h}`;
    if (zoomRenderer.key !== key) {
      zoomRenderer.upload(h, region);
      zoomRenderer.key = key;
    }
    const [low, high] = view.shownWindow;
    zoomRenderer.draw(low, high);
  } else {
    const c = zoom.getContext('2d');
    c.imageSmoothingEnabled = false;
    c.drawImage(renderer.canvas, z.x / b, z.y / b, z.w / b, z.h / b, 0, 0, zoom.width, height);
  }
  placeZoomBox();
}

// The zoomed region's outline over the picture, where the picture is laid out.
function placeZoomBox() {
  const h = view.frame, z = view.zoom, box = $('zoom-box');
  if (!h || !z) return;
  const canvas = renderer.canvas, r = canvas.getBoundingClientRect();
  const p = canvas.parentElement.getBoundingClientRect();
  const sx = r.width / (h.width * h.bin), sy = r.height / (h.height * h.bin);
  Object.assign(box.style, {left: `${r.left - p.left + z.x * sx}px`,
                            top: `${r.top - p.top + z.y * sy}px`,
                            width: `${z.w * sx}px`, height: `${z.h * sy}px`, display: 'block'});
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

// What the page shows, measured by itself over the last two seconds: the frames drawn per
// second, and from a frame's arrival to its drawing at an animation frame.
function pageFigures(now) {
  while (view.shown.length > 1 && now - view.shown[0] > 2000) view.shown.shift();
  while (view.paintLatency.length > 1 && now - view.paintLatency[0][0] > 2000)
    view.paintLatency.shift();
  const span = (view.shown[view.shown.length - 1] - view.shown[0]) / 1000;
  const latencies = view.paintLatency.map((l) => l[1]);
  return {
    rate: span > 0 ? (view.shown.length - 1) / span : 0,
    latencyAverage: latencies.reduce((a, b) => a + b, 0) / Math.max(latencies.length, 1),
    latencyMax: Math.max(0, ...latencies),
  };
}

function showFigures(h) {
  const page = pageFigures(performance.now());
  $('frame').textContent = h.number;
  $('size').textContent = h.bin > 1 ? `${h.width} x ${h.height} (binned ${h.bin} x ${h.bin})`
                                    : `${h.width} x ${h.height}`;
  $('rate').textContent = h.rate.toFixed(1);
  $('shown-rate').textContent = view.shown.length > 1 ? page.rate.toFixed(1) : '-';
  $('latency').textContent =
      `${h.latencyAverage.toFixed(1)} ms average, ${h.latencyMax.toFixed(0)} ms at most`;
  $('paint-latency').textContent =
      `${page.latencyAverage.toFixed(1)} ms average, ${page.latencyMax.toFixed(0)} ms at most`;
  $('not-posted').textContent = h.notPosted;
  $('skipped').textContent = h.skipped + view.passedOver;
  $('renderer').textContent = view.renderer === 'webgl2' ? 'WebGL2' : '2D canvas';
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

// A picture of w x ht pixels fitted into its panel (never enlarged), in device pixels.
function fitted(w, ht) {
  const panel = renderer.canvas.parentElement, ratio = window.devicePixelRatio || 1;
  const room = [Math.max(1, (panel.clientWidth - 16) * ratio),
                Math.max(1, (panel.clientHeight - 16) * ratio)];
  const scale = Math.min(1, room[0] / w, room[1] / ht);
  return [Math.max(1, Math.round(w * scale)), Math.max(1, Math.round(ht * scale))];
}

// The size the whole frame is drawn at, which the server bins to when asked.
function drawnSize() {
  const h = view.frame;
  return h ? fitted(h.width * h.bin, h.height * h.bin) : null;
}

// The picture's canvas: on the GPU as large as it is drawn, each of its pixels a frame pixel
// picked by the shader, since the cost of a WebGL canvas grows with its size; on a 2D canvas
// the frame's own size, which the browser scales.
function sizeCanvas(h) {
  const canvas = renderer.canvas;
  const [w, ht] = view.renderer === 'webgl2' ? fitted(h.width, h.height) : [h.width, h.height];
  if (canvas.width !== w || canvas.height !== ht) {
    canvas.width = w;
    canvas.height = ht;
  }
}

// A new window: 16-bit frames are drawn again at once from what the GPU (or page) holds; 8-bit
// ones are rendered by the server, which is told.
function contrastChanged() {
  if (view.frame && view.frame.format !== FORMAT_GRAY8) {
    redraw();
    drawHistogram(view.frame);
  } else {
    sendMode();
  }
}

function setUpControls() {
  $('start').addEventListener('click', () => send({type: 'start'}));
  $('stop').addEventListener('click', () => send({type: 'stop'}));
  $('automatic').addEventListener('change', (e) => {
    view.automatic = e.target.checked;
    readWindow();
    contrastChanged();
  });
  for (const id of ['low', 'high'])
    $(id).addEventListener('change', () => {
      $('automatic').checked = view.automatic = false;
      readWindow();
      contrastChanged();
    });
  $('format').value = view.format;
  $('format').addEventListener('change', (e) => {
    view.format = e.target.value;
    sendMode();
  });
  $('colours').addEventListener('change', (e) => {
    view.colours = e.target.value;
    renderer.setColours(colourTable(view.colours));
    if (zoomRenderer) zoomRenderer.setColours(colourTable(view.colours));
    redraw();
  });
  $('binned').addEventListener('change', (e) => {
    view.binned = e.target.checked;
    sendMode();
  });
  let resized = null;
  window.addEventListener('resize', () => {
    if (view.frame) {
      sizeCanvas(view.frame);
      redraw();
    }
    if (!view.binned) return;
    clearTimeout(resized);
    resized = setTimeout(sendMode, 200);
  });
  // Drag a rectangle on the picture to zoom into it.
  const canvas = renderer.canvas;
  let from = null;
  const at = (e) => {
    const r = canvas.getBoundingClientRect(), h = view.frame;
    const w = h ? h.width * h.bin : canvas.width, ht = h ? h.height * h.bin : canvas.height;
    return {x: (e.clientX - r.left) * w / r.width, y: (e.clientY - r.top) * ht / r.height};
  };
  canvas.addEventListener('mousedown', (e) => { from = at(e); });
  window.addEventListener('mouseup', (e) => {
    if (!from) return;
    const to = at(e), w = Math.abs(to.x - from.x), h = Math.abs(to.y - from.y);
    if (w >= 4 && h >= 4) {
      view.zoom = {x: Math.min(from.x, to.x), y: Math.min(from.y, to.y), w, h};
      if (view.frame) drawZoom();
    }
    from = null;
  });
}

function connect() {
  const socket = new WebSocket(`ws://${location.host}/socket?token=${encodeURIComponent(token)}`);
  socket.binaryType = 'arraybuffer';
  view.socket = socket;
  socket.onopen = () => {
    sendMode();
    for (let i = 0; i < CREDIT; ++i) send({type: 'next'});
  };
  socket.onmessage = (e) => {
    if (typeof e.data === 'string') onAnswer(JSON.parse(e.data));
    else onFrame(e.data);
  };
  socket.onclose = (e) => {
    showState('gone');
    const reason = e.reason ? ': ' + e.reason : '';
    $('message').textContent = token ? `the connection closed (${e.code}${reason})`
        : "this page needs the view's token: open the URL that detctl view printed";
  };
}

renderer = chooseRenderer();
// With the GPU the page takes the 16-bit pixels and applies the window itself.
view.format = view.renderer === 'webgl2' ? 'gray16' : 'gray8';
renderer.setColours(colourTable(view.colours));
if (zoomRenderer) zoomRenderer.setColours(colourTable(view.colours));
setUpControls();
connect();
// Values that change by themselves (temperature, counters) are read again now and then.
setInterval(() => send({type: 'attributes'}), 2000);
