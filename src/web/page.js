// The page: slots that take files, fields that take the answers, and what divovod's API says of
// them, drawn and written out. Every step that fails says why in the page and keeps what was
// given before it.
'use strict';

// The largest file the page reads: past this the module's memory could not hold it and its
// picture together.
const kLargestFile = 256 * 1024 * 1024;
const kPaletteKey = 'divovod.palette';

const slots = [
  {key: 'palette', title: 'Game palette', hint: 'JASC-PAL, GIMP .gpl, .act, RIFF, raw VGA, or an indexed bitmap or PNG'},
  {key: 'episode', title: 'Episode picture', hint: 'Shown in the list of episodes'},
  {key: 'title', title: 'Title picture', hint: 'Shown while the episode starts'},
  {key: 'lowtitle', title: 'Lowtitle picture', hint: 'The small title'},
];

const given = {palette: null, episode: null, title: null, lowtitle: null};
let divovod = null;
let gamePalette = null;  // [[r, g, b]...] of the given palette

const byId = (id) => document.getElementById(id);

function say(element, lines, refused) {
  element.textContent = lines.join('\n');
  element.classList.toggle('refused', Boolean(refused));
}

// Runs a step; whatever goes wrong in it is said where its words go, never a blank page.
function guarded(where, step) {
  return async (...args) => {
    try {
      await step(...args);
    } catch (fault) {
      say(where, ['Something went wrong here: ' + (fault && fault.message ? fault.message : fault)], true);
    }
  };
}

async function bytesOf(file) {
  if (file.size > kLargestFile) {
    throw new Error(file.name + ' is ' + file.size + ' bytes; the page reads files of at most ' +
                    kLargestFile + ' bytes');
  }
  return new Uint8Array(await file.arrayBuffer());
}

// A drop zone that also opens its file picker from the keyboard (Enter or Space) or a click.
function takeFiles(zone, input, onFiles) {
  const hand = (files) => { if (files && files.length) onFiles(Array.from(files)); };
  zone.addEventListener('click', () => input.click());
  zone.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      input.click();
    }
  });
  zone.addEventListener('dragover', (event) => { event.preventDefault(); zone.classList.add('over'); });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    hand(event.dataTransfer && event.dataTransfer.files);
  });
  input.addEventListener('change', () => { hand(input.files); input.value = ''; });
}

// Indices drawn in their colours at a whole zoom: each pixel a zoom x zoom square.
function draw(canvas, width, height, indices, colours) {
  const zoom = Math.max(1, Math.min(8, Math.floor(320 / width)));
  canvas.width = width * zoom;
  canvas.height = height * zoom;
  canvas.dataset.zoom = String(zoom);
  const context = canvas.getContext('2d');
  const image = context.createImageData(canvas.width, canvas.height);
  const out = image.data;
  const rowBytes = canvas.width * 4;
  for (let y = 0; y < height; ++y) {
    const row = new Uint8ClampedArray(rowBytes);
    for (let x = 0; x < width; ++x) {
      const colour = colours[indices[y * width + x]] || [0, 0, 0];
      for (let z = 0; z < zoom; ++z) {
        const at = (x * zoom + z) * 4;
        row[at] = colour[0];
        row[at + 1] = colour[1];
        row[at + 2] = colour[2];
        row[at + 3] = 255;
      }
    }
    for (let z = 0; z < zoom; ++z) out.set(row, (y * zoom + z) * rowBytes);
  }
  context.putImageData(image, 0, 0);
}

const greys = Array.from({length: 256}, (_, i) => [i, i, i]);

function mapping() {
  const index = byId('transparent-index').value.trim();
  return {
    palette: given.palette,
    exactColours: byId('exact-colours').checked,
    dither: byId('dither').checked,
    transparentIndex: index === '' ? -1 : Number(index),
  };
}

function transparentIndexProblem() {
  const index = byId('transparent-index').value.trim();
  if (index === '' || /^[0-9]{1,3}$/.test(index) && Number(index) <= 255) return '';
  return 'divovod: --transparent-index needs a number from 0 to 255, not \'' + index + '\'';
}

function slotElements(key) {
  const slot = document.querySelector('[data-slot="' + key + '"]');
  return {slot, lines: slot.querySelector('.lines'), canvas: slot.querySelector('canvas')};
}

// A picture as the build will take it: the build's line for it, and its pixels as stored.
function showPicture(key) {
  const {lines, canvas} = slotElements(key);
  const picture = given[key];
  if (!picture) return;
  const problem = transparentIndexProblem();
  if (problem) return say(lines, [problem], true);
  const answer = divovod.picture(picture.bytes, picture.name, mapping());
  if (!answer.ok) {
    canvas.hidden = true;
    return say(lines, answer.lines, true);
  }
  let colours = gamePalette;
  if (!answer.mapped || !colours) {
    const own = divovod.readPalette(picture.bytes, picture.name);
    colours = own.ok ? own.colours : greys;
  }
  draw(canvas, answer.width, answer.height, answer.indices, colours);
  canvas.hidden = false;
  say(lines, [picture.name + ': ' + answer.width + ' x ' + answer.height].concat(answer.lines));
}

function showAllPictures() {
  for (const key of ['episode', 'title', 'lowtitle']) showPicture(key);
}

function mappingUsable() {
  const usable = Boolean(given.palette);
  for (const id of ['exact-colours', 'dither', 'transparent-index']) byId(id).disabled = !usable;
  byId('mapping-hint').hidden = usable;
}

function takePalette(palette, remember) {
  const {lines, canvas} = slotElements('palette');
  const answer = divovod.readPalette(palette.bytes, palette.name);
  if (!answer.ok) return say(lines, answer.lines, true);
  given.palette = palette;
  gamePalette = answer.colours;
  const count = answer.colours.length;
  draw(canvas, 16, Math.ceil(count / 16), Uint8Array.from({length: count}, (_, i) => i), answer.colours);
  canvas.hidden = false;
  say(lines, [palette.name + ': ' + count + ' colours' + (remember ? '' : ' (remembered from last time)')]);
  if (remember) rememberPalette(palette);
  mappingUsable();
  showAllPictures();
}

function rememberPalette(palette) {
  try {
    let text = '';
    for (let i = 0; i < palette.bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, palette.bytes.subarray(i, i + 0x8000));
    }
    localStorage.setItem(kPaletteKey, JSON.stringify({name: palette.name, bytes: btoa(text)}));
  } catch (full) {
    // A page opened from disk may have no storage, or too little: the palette is then asked again.
  }
}

function rememberedPalette() {
  try {
    const kept = JSON.parse(localStorage.getItem(kPaletteKey) || 'null');
    if (!kept) return null;
    return {name: kept.name, bytes: Uint8Array.from(atob(kept.bytes), (c) => c.charCodeAt(0))};
  } catch (unreadable) {
    return null;
  }
}

function makeSlots() {
  const holder = byId('slots');
  for (const {key, title, hint} of slots) {
    const slot = document.createElement('div');
    slot.className = 'slot';
    slot.dataset.slot = key;
    slot.innerHTML =
        '<h3 id="' + key + '-title"></h3><p class="hint"></p>' +
        '<div class="drop" tabindex="0" role="button" aria-describedby="' + key + '-title">' +
        'Drop a file here, or press Enter to choose</div>' +
        '<input type="file" id="' + key + '-file">' +
        '<pre class="lines" role="status" aria-live="polite"></pre><div class="view"><canvas hidden></canvas></div>';
    slot.querySelector('h3').textContent = title;
    slot.querySelector('.hint').textContent = hint;
    slot.querySelector('input').setAttribute('aria-label', title);
    holder.appendChild(slot);
    const lines = slot.querySelector('.lines');
    takeFiles(slot.querySelector('.drop'), slot.querySelector('input'), guarded(lines, async (files) => {
      const file = {name: files[0].name, bytes: await bytesOf(files[0])};
      if (key === 'palette') return takePalette(file, true);
      given[key] = file;
      showPicture(key);
    }));
  }
}

function download(bytes, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

const pictureTitles = {episode: 'the episode picture', title: 'the title picture', lowtitle: 'the lowtitle picture'};

function build() {
  const lines = byId('build-lines');
  const missing = ['episode', 'title', 'lowtitle'].filter((key) => !given[key]);
  if (missing.length) return say(lines, ['Give ' + missing.map((key) => pictureTitles[key]).join(', ') + ' first.'], true);
  const output = byId('output-name').value.trim();
  if (!output) return say(lines, ['Give the episode file a name, for example caves.z4k.'], true);
  const problem = transparentIndexProblem();
  if (problem) return say(lines, [problem], true);
  const answer = divovod.build(Object.assign(mapping(), {
    pictures: [given.episode, given.title, given.lowtitle],
    position: byId('position').value,
    name: byId('episode-name').value,
    startLevel: byId('start-level').value,
    output,
  }));
  say(lines, answer.lines, !answer.ok);
  if (answer.ok) download(answer.bytes, output);
}

// The sizes a title of `count` pixels may have, as `extract` lists them: the common screen shapes
// first (4:3, 16:10, 16:9, 1:1), then the squarest, wide before tall.
function titleSizes(count) {
  const sizes = [];
  for (let side = 1; side * side <= count; ++side) {
    if (count % side) continue;
    sizes.push([count / side, side]);
    if (side * side !== count) sizes.push([side, count / side]);
  }
  const shape = ([w, h]) => (w * 3 === h * 4 ? 0 : w * 10 === h * 16 ? 1 : w * 9 === h * 16 ? 2 : w === h ? 3 : 4);
  return sizes.sort((a, b) => {
    if (shape(a) !== shape(b)) return shape(a) - shape(b);
    const ratio = (s) => Math.max(s[0], s[1]) / Math.min(s[0], s[1]);
    if (ratio(a) !== ratio(b)) return ratio(a) - ratio(b);
    return b[0] - a[0];
  });
}

const shownNames = ['episode', 'title', 'lowtitle'];
let opened = null;  // the one file shown, to show again at another title size

function showFile(titleSize) {
  const lines = byId('open-lines');
  const holder = byId('open-pictures');
  holder.textContent = '';
  const answer = divovod.show(opened.bytes, opened.name, {titleSize, bitmaps: {palette: given.palette}});
  say(lines, [answer.text.replace(/\n$/, '')], !answer.intact);
  const choice = byId('title-size-choice');
  choice.hidden = true;
  (answer.pictures || []).forEach((picture, i) => {
    const figure = document.createElement('figure');
    const caption = document.createElement('figcaption');
    figure.appendChild(caption);
    if (!picture.known) {
      caption.textContent = shownNames[i] + ': its size is not stored';
      offerTitleSizes(answer.titlePixels);
    } else {
      caption.textContent = shownNames[i] + ' (' + picture.width + ' x ' + picture.height + ')';
      const view = document.createElement('div');
      view.className = 'view';
      const canvas = document.createElement('canvas');
      canvas.dataset.picture = shownNames[i];
      view.appendChild(canvas);
      figure.appendChild(view);
      draw(canvas, picture.width, picture.height, picture.indices, gamePalette || greys);
      for (const [kind, bytes] of [['bmp', picture.bitmap], ['png', picture.png]]) {
        if (!bytes) continue;
        const save = document.createElement('button');
        save.type = 'button';
        save.dataset.picture = shownNames[i];
        save.dataset.kind = kind;
        save.textContent = 'Download ' + shownNames[i] + '.' + kind;
        save.addEventListener('click', () => download(bytes, shownNames[i] + '.' + kind));
        figure.appendChild(save);
      }
    }
    holder.appendChild(figure);
  });
  return answer.header;
}

function offerTitleSizes(count) {
  const select = byId('title-size');
  select.textContent = '';
  const placeholder = new Option('Choose a size', '');
  select.appendChild(placeholder);
  for (const [w, h] of titleSizes(count).slice(0, 50)) select.appendChild(new Option(w + 'x' + h, w + 'x' + h));
  byId('title-size-choice').hidden = false;
}

// The edit of the one file opened: its fields as stored until changed, and a new picture for
// any of its three.
const editPictures = {episode: null, title: null, lowtitle: null};
const editFields = [['position', 'edit-position'], ['name', 'edit-name'], ['startLevel', 'edit-start-level']];

function makeEditPictures() {
  const holder = byId('edit-pictures');
  for (const key of shownNames) {
    const box = document.createElement('div');
    box.className = 'slot';
    box.dataset.edit = key;
    box.innerHTML =
        '<div class="drop" tabindex="0" role="button"></div><input type="file" id="edit-' + key + '-file">' +
        '<p class="lines"></p><button type="button" hidden>Keep the stored one</button>';
    const zone = box.querySelector('.drop');
    const line = box.querySelector('.lines');
    const keep = box.querySelector('button');
    zone.textContent = 'A new ' + key + ' picture: drop it here, or press Enter to choose';
    box.querySelector('input').setAttribute('aria-label', 'A new ' + key + ' picture');
    const shown = (picture) => {
      editPictures[key] = picture;
      line.textContent = picture ? 'New ' + key + ' picture: ' + picture.name : 'The stored ' + key + ' picture is kept.';
      keep.hidden = !picture;
    };
    takeFiles(zone, box.querySelector('input'), guarded(line, async (files) => {
      shown({name: files[0].name, bytes: await bytesOf(files[0])});
    }));
    keep.addEventListener('click', () => shown(null));
    box.resetEdit = () => shown(null);
    holder.appendChild(box);
  }
}

// Offers the edit of the file just opened, its fields filled in as stored; none when its header
// could not be read.
function offerEdit(file, header) {
  const fieldset = byId('edit');
  fieldset.hidden = !header;
  say(byId('edit-lines'), []);
  if (!header) return;
  for (const [key, id] of editFields) {
    byId(id).value = String(header[key]);
    byId(id).dataset.stored = String(header[key]);
  }
  byId('edit-output').value = file.name;
  document.querySelectorAll('#edit-pictures .slot').forEach((box) => box.resetEdit());
}

function edit() {
  const lines = byId('edit-lines');
  if (!opened) return say(lines, ['Open one episode file first.'], true);
  const output = byId('edit-output').value.trim();
  if (!output) return say(lines, ['Give the changed file a name, for example caves.z4k.'], true);
  const changes = {pictures: shownNames.map((key) => editPictures[key]), output};
  for (const [key, id] of editFields) {
    const field = byId(id);
    if (field.value !== field.dataset.stored) changes[key] = field.value;
  }
  if (changes.pictures.some(Boolean)) {
    const problem = transparentIndexProblem();
    if (problem) return say(lines, [problem], true);
    Object.assign(changes, mapping());
  }
  const answer = divovod.edit(opened.bytes, opened.name, changes);
  say(lines, answer.lines, !answer.ok);
  if (answer.ok) download(answer.bytes, output);
}

async function openFiles(files) {
  const lines = byId('open-lines');
  if (files.length > 2) return say(lines, ['Drop one episode file to see it, or two to compare them.'], true);
  const read = [];
  for (const file of files) read.push({name: file.name, bytes: await bytesOf(file)});
  if (read.length === 1) {
    opened = read[0];
    const header = showFile(null);
    return offerEdit(opened, header);
  }
  opened = null;
  offerEdit(null, null);
  compareFiles(read[0], read[1]);
}

// Two files compared: what `divovod diff` prints of them, and the pixels that differ drawn in
// red over the first file's picture.
function compareFiles(first, second) {
  const lines = byId('open-lines');
  const holder = byId('open-pictures');
  holder.textContent = '';
  const compared = divovod.diff(first, second);
  if (!compared.ok) return say(lines, compared.lines, true);
  const said = compared.same ? ['The two files hold the same episode.'] : [compared.text.replace(/\n$/, '')];
  const a = divovod.show(first.bytes, first.name);
  const b = divovod.show(second.bytes, second.name);
  (a.pictures || []).forEach((picture, i) => {
    const other = (b.pictures || [])[i];
    if (!other || !picture.known || !other.known) return;
    if (picture.width !== other.width || picture.height !== other.height) return;
    const changed = new Uint8Array(picture.indices.length);
    let count = 0;
    for (let p = 0; p < changed.length; ++p) {
      if (picture.indices[p] !== other.indices[p]) {
        changed[p] = 1;
        count += 1;
      }
    }
    if (!count) return;
    const colours = (gamePalette || greys).slice();
    // 256: past every palette index, the red of a changed pixel.
    const marked = Uint16Array.from(picture.indices, (index, p) => (changed[p] ? 256 : index));
    colours[256] = [255, 0, 0];
    const figure = document.createElement('figure');
    const caption = document.createElement('figcaption');
    caption.textContent = shownNames[i] + ': the pixels that differ in red';
    const canvas = document.createElement('canvas');
    canvas.dataset.picture = shownNames[i];
    figure.appendChild(caption);
    figure.appendChild(canvas);
    holder.appendChild(figure);
    draw(canvas, picture.width, picture.height, marked, colours);
  });
  say(lines, said);
}

async function start() {
  const state = byId('state');
  // A file dropped beside the boxes would otherwise make the browser open it in place of the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());
  makeSlots();
  mappingUsable();
  byId('build-button').addEventListener('click', guarded(byId('build-lines'), build));
  makeEditPictures();
  byId('edit-button').addEventListener('click', guarded(byId('edit-lines'), edit));
  takeFiles(byId('open-drop'), byId('open-files'), guarded(byId('open-lines'), openFiles));
  byId('title-size').addEventListener('change', guarded(byId('open-lines'), () => {
    const [width, height] = byId('title-size').value.split('x').map(Number);
    if (width && opened) showFile({width, height});
  }));
  for (const id of ['exact-colours', 'dither', 'transparent-index']) {
    byId(id).addEventListener('change', guarded(byId('build-lines'), showAllPictures));
  }
  const wasm = Uint8Array.from(atob(divovodWasmBase64), (c) => c.charCodeAt(0));
  divovod = await Divovod.open(createDivovodCore, wasm);
  const remembered = rememberedPalette();
  if (remembered) takePalette(remembered, false);
  state.textContent = 'Ready.';
  document.body.dataset.ready = 'true';
}

start().catch((fault) => {
  byId('state').textContent = 'divovod could not start in this browser: ' + fault;
});
