// divovod.html in headless Chromium, opened from disk as a user opens it: pictures dropped on the
// slots and chosen with the file pickers, the answers typed, the download compared byte for byte
// with the native build of the same files; episode files opened and their words checked; a
// canvas read back; and not one request made past the page itself.
//
// DIVOVOD_WEB_PAGE: divovod.html; DIVOVOD_PROGRAM: the native divovod; CHROMIUM: the browser.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const zlib = require('node:zlib');
const puppeteer = require('puppeteer-core');

const {makeScratch, nativeBuild, nativeDiff, nativeEdit, nativeShow, nativeTitleSizes, nativeExtract} = require('./fixtures.js');

const pageFile = path.resolve(process.env.DIVOVOD_WEB_PAGE);
const pageUrl = 'file://' + pageFile;
const {scratch, pictures, remove} = makeScratch();
const downloads = path.join(scratch, 'downloads');
fs.mkdirSync(downloads);

let browser;
let page;
const requests = [];
let downloaded = null;  // resolves with the file name of the next finished download

test.before(async () => {
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: path.join(scratch, 'profile'),
    // Root may not use Chromium's sandbox; a small /dev/shm (in a container) must not end a tab.
    args: ['--no-sandbox', '--no-first-run', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  page = await browser.newPage();
  page.on('request', (request) => requests.push(request.url()));
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads, eventsEnabled: true});
  const names = new Map();
  session.on('Browser.downloadWillBegin', (event) => names.set(event.guid, event.suggestedFilename));
  session.on('Browser.downloadProgress', (event) => {
    if (event.state === 'completed' && downloaded) downloaded.resolve(names.get(event.guid));
  });
  await openPage();
});

test.after(async () => {
  if (browser) await browser.close();
  remove();
});

async function openPage() {
  await page.goto(pageUrl);
  await page.waitForSelector('body[data-ready="true"]', {timeout: 10000});
}

function nextDownload() {
  let resolve;
  const promise = new Promise((done) => { resolve = done; });
  downloaded = {resolve};
  return promise;
}

// A file dropped on a zone as a drag from the desktop drops it: a drop event carrying it.
async function drop(selector, names) {
  const files = names.map((name) => ({name: path.basename(name), data: fs.readFileSync(path.join(pictures, name)).toString('base64')}));
  await page.$eval(selector, (zone, files) => {
    const transfer = new DataTransfer();
    for (const {name, data} of files) {
      transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
    }
    zone.dispatchEvent(new DragEvent('dragover', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    zone.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
  }, files);
}

// A file chosen with a slot's picker, as the file dialog gives it.
async function choose(slot, name) {
  const input = await page.$('#' + slot + '-file');
  await input.uploadFile(path.join(pictures, name));
}

async function textOf(selector) {
  return page.$eval(selector, (element) => element.textContent);
}

async function slotLines(slot) {
  return page.waitForFunction((slot) => {
    const lines = document.querySelector('[data-slot="' + slot + '"] .lines').textContent;
    return lines !== '' && lines;
  }, {}, slot).then((handle) => handle.jsonValue());
}

// Types into a field with the keyboard, replacing what it held.
async function type(id, text) {
  await page.focus('#' + id);
  await page.keyboard.down('Control');
  await page.keyboard.press('a');
  await page.keyboard.up('Control');
  await page.keyboard.press('Backspace');
  await page.keyboard.type(text);
}

const slots = ['episode', 'title', 'lowtitle'];
const answers = {position: '7', name: 'Hills at dusk', startLevel: 'hills1.lev'};

const cases = [
  {what: 'indexed bitmaps', pictures: ['indexed-ep.bmp', 'indexed-title.bmp', 'indexed-low.bmp']},
  {what: 'indexed PNGs', pictures: ['indexed-ep.png', 'indexed-title.png', 'indexed-low.png']},
  {what: 'true-colour PNGs with the palette', palette: 'game.pal', pictures: ['photo-ep.png', 'photo-title.png', 'photo-low.png']},
  {what: 'the same, dithered', palette: 'game.pal', dither: true, pictures: ['photo-ep.png', 'photo-title.png', 'photo-low.png']},
];

test('a built episode is byte for byte the command line\'s', async (t) => {
  let turn = 0;
  for (const episode of cases) {
    await t.test(episode.what, async () => {
      await page.evaluate(() => localStorage.clear());
      await openPage();
      if (episode.palette) {
        await drop('[data-slot="palette"] .drop', [episode.palette]);
        assert.match(await slotLines('palette'), /^game\.pal: 256 colours$/);
      }
      // Each slot by drop or by picker, in turn.
      for (const [i, slot] of slots.entries()) {
        if ((i + turn) % 2 === 0) await drop('[data-slot="' + slot + '"] .drop', [episode.pictures[i]]);
        else await choose(slot, episode.pictures[i]);
        await slotLines(slot);
      }
      turn += 1;
      if (episode.dither) {
        await page.focus('#dither');
        await page.keyboard.press('Space');
      }
      const output = 'case' + turn + '.z4k';
      await type('position', answers.position);
      await type('episode-name', answers.name);
      await type('start-level', answers.startLevel);
      await type('output-name', output);
      const download = nextDownload();
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      assert.equal(await download, output);

      const native = nativeBuild(scratch, pictures, {...answers, ...episode, output});
      assert.equal(native.status, 0, native.lines.join('\n'));
      const built = fs.readFileSync(path.join(downloads, output));
      assert.ok(built.equals(native.bytes), 'the downloaded file differs from the native one');
      assert.equal(await textOf('#build-lines'), native.lines.join('\n'));
      if (episode.palette) await canvasHoldsStoredPixels(native.bytes);
    });
  }
});

// The episode slot's canvas, read back: each pixel (at the canvas's zoom) is the palette's colour
// of the index the native file stores there.
async function canvasHoldsStoredPixels(episodeFile) {
  const width = episodeFile.readInt32LE(176);
  const height = episodeFile.readInt32LE(180);
  const streamSize = episodeFile.readInt32LE(208);
  const indices = zlib.inflateSync(episodeFile.subarray(212, 212 + streamSize));
  const lines = fs.readFileSync(path.join(pictures, 'game.pal'), 'utf8').trim().split(/\r?\n/).slice(3);
  const colours = lines.map((line) => line.split(' ').map(Number));
  const drawn = await page.$eval('[data-slot="episode"] canvas', (canvas) => ({
    zoom: Number(canvas.dataset.zoom), width: canvas.width, height: canvas.height,
    pixels: Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data),
  }));
  assert.equal(drawn.width, width * drawn.zoom);
  assert.equal(drawn.height, height * drawn.zoom);
  assert.ok(drawn.zoom > 1, 'a small picture is drawn larger');
  for (let y = 0; y < drawn.height; ++y) {
    for (let x = 0; x < drawn.width; ++x) {
      const at = (y * drawn.width + x) * 4;
      const expected = colours[indices[Math.floor(y / drawn.zoom) * width + Math.floor(x / drawn.zoom)]];
      assert.deepEqual(drawn.pixels.slice(at, at + 3), expected, 'pixel ' + x + ',' + y);
    }
  }
}

test('the palette is remembered for the next visit', async () => {
  await openPage();
  assert.match(await slotLines('palette'), /^game\.pal: 256 colours \(remembered from last time\)$/);
  assert.equal(await page.$eval('#dither', (box) => box.disabled), false);
});

test('refusals in the command line\'s words', async (t) => {
  const refused = [
    {what: 'a JPEG', slot: 'title', picture: 'other.jpg'},
    {what: 'a cut PNG', slot: 'episode', picture: 'broken.png'},
  ];
  for (const {what, slot, picture} of refused) {
    await t.test(what, async () => {
      await drop('[data-slot="' + slot + '"] .drop', [picture]);
      const native = nativeBuild(scratch, pictures, {
        ...answers, output: 'x.z4k', palette: 'game.pal',
        pictures: slot === 'title' ? ['photo-ep.png', picture, 'photo-low.png'] : [picture, 'photo-title.png', 'photo-low.png'],
      });
      assert.notEqual(native.status, 0);
      const said = native.lines.find((line) => line.startsWith('divovod: ' + picture + ': '));
      assert.equal(await slotLines(slot), said);
      assert.equal(await page.$eval('[data-slot="' + slot + '"] canvas', (canvas) => canvas.hidden), true);
    });
  }
  await t.test('a position past 32 bits', async () => {
    await drop('[data-slot="episode"] .drop', ['photo-ep.png']);
    await drop('[data-slot="title"] .drop', ['photo-title.png']);
    await drop('[data-slot="lowtitle"] .drop', ['photo-low.png']);
    await type('position', '99999999999');
    await type('output-name', 'never.z4k');
    await page.click('#build-button');
    const native = nativeBuild(scratch, pictures, {...answers, position: '99999999999', output: 'never.z4k',
      palette: 'game.pal', pictures: ['photo-ep.png', 'photo-title.png', 'photo-low.png']});
    assert.equal(await textOf('#build-lines'), native.lines[0]);
    assert.equal(fs.existsSync(path.join(downloads, 'never.z4k')), false);
  });
});

test('an opened episode file in show\'s words, intact or damaged', async (t) => {
  const built = fs.readFileSync(path.join(downloads, 'case3.z4k'));
  const damaged = Buffer.from(built);
  damaged[damaged.length - 40] ^= 0xff;
  for (const [what, bytes] of [['intact', built], ['damaged', damaged]]) {
    await t.test(what, async () => {
      const name = what + '.z4k';
      fs.writeFileSync(path.join(pictures, name), bytes);
      await page.$eval('#open-lines', (element) => { element.textContent = ''; });
      await drop('#open-drop', [name]);
      await page.waitForFunction(() => document.getElementById('open-lines').textContent !== '');
      const shown = await textOf('#open-lines');
      assert.equal(shown + '\n', nativeShow(scratch, bytes, name));
      const count = () => page.$$eval('#open-pictures canvas', (canvases) => canvases.length);
      if (what === 'damaged') return assert.equal(await count(), 0);
      // The title's 80x50 is stored nowhere, and no stored size has its pixel count: the sizes
      // that fit are offered, and the one chosen draws it.
      assert.equal(await count(), 2);
      const offered = await page.$$eval('#title-size option', (options) => options.map((option) => option.value));
      const listed = nativeTitleSizes(scratch, bytes);
      assert.equal(listed.length, 6);
      assert.deepEqual(offered.slice(1, 7), listed);
      await page.select('#title-size', '80x50');
      await page.waitForFunction(() => document.querySelectorAll('#open-pictures canvas').length === 3);
      assert.deepEqual(await page.$eval('canvas[data-picture="title"]', (c) => [c.width / c.dataset.zoom, c.height / c.dataset.zoom]), [80, 50]);
      // Each picture downloaded as a bitmap or a PNG is the one `extract --format bmp` or `png`
      // writes.
      for (const kind of ['bmp', 'png']) {
        const extracted = nativeExtract(scratch, pictures, bytes, ['--format', kind, '--palette', 'game.pal', '--title-size', '80x50']);
        assert.equal(extracted.size, 3);
        for (const picture of ['episode', 'title', 'lowtitle']) {
          const download = nextDownload();
          await page.click('button[data-picture="' + picture + '"][data-kind="' + kind + '"]');
          assert.equal(await download, picture + '.' + kind);
          assert.ok(fs.readFileSync(path.join(downloads, picture + '.' + kind)).equals(extracted.get(picture + '.' + kind)), picture + '.' + kind);
        }
      }
    });
  }
});

test('an opened file changed: the download is byte for byte `divovod edit -o`\'s', async (t) => {
  const built = fs.readFileSync(path.join(downloads, 'case3.z4k'));
  const damaged = Buffer.from(built);
  damaged[damaged.length - 40] ^= 0xff;
  const edits = [
    {what: 'fields and a new title', bytes: built, fields: {position: '8', name: 'Hills at dawn'},
      pictures: [null, 'photo-ep.png', null]},
    {what: 'a damaged lowtitle mended', bytes: damaged, fields: {startLevel: 'dawn1.lev'},
      pictures: [null, null, 'indexed-low.bmp']},
  ];
  for (const [turn, {what, bytes, fields, pictures: given}] of edits.entries()) {
    await t.test(what, async () => {
      await openPage();  // the palette remembered, the options as they start
      const name = 'before' + turn + '.z4k';
      const output = 'after' + turn + '.z4k';
      fs.writeFileSync(path.join(pictures, name), bytes);
      await drop('#open-drop', [name]);
      await page.waitForSelector('#edit:not([hidden])');
      assert.equal(await page.$eval('#edit-name', (field) => field.value), answers.name);
      const ids = {position: 'edit-position', name: 'edit-name', startLevel: 'edit-start-level'};
      for (const [key, value] of Object.entries(fields)) await type(ids[key], value);
      for (const [i, picture] of given.entries()) {
        if (!picture) continue;
        await drop('[data-edit="' + slots[i] + '"] .drop', [picture]);
        await page.waitForFunction((slot, picture) =>
          document.querySelector('[data-edit="' + slot + '"] .lines').textContent.endsWith(picture), {}, slots[i], picture);
      }
      await type('edit-output', output);
      const download = nextDownload();
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      assert.equal(await download, output);
      const native = nativeEdit(scratch, pictures, bytes, name, {...fields, output, palette: 'game.pal', pictures: given});
      assert.equal(native.status, 0, native.lines.join('\n'));
      assert.ok(fs.readFileSync(path.join(downloads, output)).equals(native.bytes), 'the changed file differs');
      assert.equal(await textOf('#edit-lines'), native.lines.join('\n'));
    });
  }
});

// The stored pixels of picture `which` (0 episode, 1 title, 2 lowtitle) of an episode file.
function storedPixels(file, which) {
  let at = 208;
  for (let i = 0; i < which; ++i) at += 4 + file.readInt32LE(at);
  return zlib.inflateSync(file.subarray(at + 4, at + 4 + file.readInt32LE(at)));
}

test('two files compared: `divovod diff`\'s words, and the pixels that differ drawn', async () => {
  const plain = fs.readFileSync(path.join(downloads, 'case3.z4k'));
  const dithered = fs.readFileSync(path.join(downloads, 'case4.z4k'));
  fs.writeFileSync(path.join(pictures, 'plain.z4k'), plain);
  fs.writeFileSync(path.join(pictures, 'dithered.z4k'), dithered);
  await page.$eval('#open-lines', (element) => { element.textContent = ''; });
  await drop('#open-drop', ['plain.z4k', 'dithered.z4k']);
  await page.waitForFunction(() => document.getElementById('open-lines').textContent !== '');
  const native = nativeDiff(scratch, ['plain.z4k', plain], ['dithered.z4k', dithered]);
  assert.equal(native.status, 1);
  assert.equal(await textOf('#open-lines') + '\n', native.stdout);
  const differing = (which) => {
    const a = storedPixels(plain, which);
    const b = storedPixels(dithered, which);
    return a.reduce((count, value, i) => count + (value !== b[i] ? 1 : 0), 0);
  };
  const episode = differing(0);
  assert.ok(native.stdout.startsWith('episode image: ' + episode + ' of '), native.stdout);
  const red = await page.$eval('canvas[data-picture="episode"]', (canvas) => {
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const zoom = Number(canvas.dataset.zoom);
    let count = 0;
    for (let y = 0; y < canvas.height; y += zoom) {
      for (let x = 0; x < canvas.width; x += zoom) {
        const at = (y * canvas.width + x) * 4;
        if (data[at] === 255 && data[at + 1] === 0 && data[at + 2] === 0) count += 1;
      }
    }
    return count;
  });
  assert.equal(red, episode);
});

test('any file dropped on any box: a reason in the page', async (t) => {
  const drops = [
    {what: 'a palette as an episode file', zone: '#open-drop', file: 'game.pal', said: '#open-lines',
      words: /^file +game\.pal\nsize +3018 bytes\nkind +not an episode file\nverdict +damaged/},
    {what: 'an episode file as a picture', zone: '[data-slot="title"] .drop', file: 'intact.z4k',
      said: '[data-slot="title"] .lines', words: /^divovod: intact\.z4k: /},
    {what: 'a JPEG as the palette', zone: '[data-slot="palette"] .drop', file: 'other.jpg',
      said: '[data-slot="palette"] .lines', words: /^divovod: other\.jpg: /},
    {what: 'three files on the open box', zone: '#open-drop', file: ['game.pal', 'other.jpg', 'broken.png'],
      said: '#open-lines', words: /^Drop one episode file to see it, or two to compare them\.$/},
  ];
  for (const {what, zone, file, said, words} of drops) {
    await t.test(what, async () => {
      await page.$eval(said, (element) => { element.textContent = ''; });
      await drop(zone, [].concat(file));
      await page.waitForFunction((said) => document.querySelector(said).textContent !== '', {}, said);
      assert.match(await textOf(said), words);
    });
  }
});

test('the page is one file of at most 2 MB that names nothing outside itself', () => {
  const page = fs.readFileSync(pageFile, 'utf8');
  assert.ok(page.length <= 2 * 1024 * 1024, page.length + ' bytes');
  assert.doesNotMatch(page, /<(script|link|img|iframe)[^>]+(src|href)=/i);
});

test('no request leaves the page', () => {
  assert.ok(requests.length > 0);
  const outside = requests.filter((url) => url !== pageUrl && !url.startsWith('blob:file://') && !url.startsWith('data:'));
  assert.deepEqual(outside, []);
});
