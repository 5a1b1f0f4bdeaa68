// The JavaScript API in Node, against the native program: the same pictures and answers must
// give the same file, byte for byte, and the same lines, word for word.
//
// DIVOVOD_WEB_BUILD: the folder of divovod-core.js and .wasm; DIVOVOD_PROGRAM: the native divovod.
'use strict';

const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const Divovod = require('../../src/web/divovod.js');
const {makeScratch, nativeBuild: buildNatively, nativeDiff, nativeEdit, nativeExtract, nativeShow} = require('./fixtures.js');
const createDivovodCore = require(path.resolve(process.env.DIVOVOD_WEB_BUILD, 'divovod-core.js'));

const {scratch, pictures, remove} = makeScratch();
test.after(remove);

let divovod;
test.before(async () => {
  const wasm = fs.readFileSync(path.resolve(process.env.DIVOVOD_WEB_BUILD, 'divovod-core.wasm'));
  divovod = await Divovod.open(createDivovodCore, wasm);
});

function given(name) {
  return {name, bytes: fs.readFileSync(path.join(pictures, name))};
}

const nativeBuild = (episode) => buildNatively(scratch, pictures, episode);

function episodeOf(names, mapping = {}, answers = {}) {
  return Object.assign({
    pictures: names.map(given), position: '5', name: 'Caves', startLevel: 'caves1.lev',
    output: 'caves.z4k', palette: null, transparentIndex: -1,
  }, mapping, answers);
}

const photos = ['photo-ep.png', 'photo-title.png', 'photo-low.png'];
const indexedBmp = ['indexed-ep.bmp', 'indexed-title.bmp', 'indexed-low.bmp'];
const indexedPng = ['indexed-ep.png', 'indexed-title.png', 'indexed-low.png'];
const palette = {palette: given('game.pal')};

const builds = [
  ['indexed bitmaps, no palette', indexedBmp, {}],
  ['indexed PNGs, no palette', indexedPng, {}],
  ['indexed bitmaps mapped', indexedBmp, palette],
  ['true-colour PNGs mapped', photos, palette],
  ['true-colour PNGs dithered', photos, {...palette, dither: true}],
  ['transparent index', photos, {...palette, transparentIndex: 0}],
  ['exact colours: the game\'s own', ['game-ep.png', 'game-ep.png', 'game-ep.png'],
    {...palette, exactColours: true}],
  ['exact colours refused', photos, {...palette, exactColours: true}],
  ['true colour without a palette', photos, {}],
  ['a JPEG and a cut PNG', ['other.jpg', 'broken.png', 'photo-low.png'], palette],
];

test('builds: the same file and the same lines as the command line', async (t) => {
  for (const [what, names, mapping] of builds) {
    await t.test(what, () => {
      const episode = episodeOf(names, mapping);
      const web = divovod.build(episode);
      const native = nativeBuild(episode);
      assert.deepEqual(web.lines, native.lines);
      assert.equal(web.ok, native.status === 0);
      if (native.bytes === null) return assert.equal(web.bytes, null);
      assert.ok(Buffer.from(web.bytes).equals(native.bytes), 'the episode files differ');
    });
  }
});

test('answers refused in the command line\'s words', async (t) => {
  const answers = [
    {position: 'five'}, {position: '2147483648'}, {position: '-2147483648'},
    {name: 'x'.repeat(128)}, {name: 'é'.repeat(63)}, {startLevel: 'l'.repeat(32)},
  ];
  for (const answer of answers) {
    await t.test(JSON.stringify(answer).slice(0, 40), () => {
      const episode = episodeOf(indexedBmp, {}, answer);
      const web = divovod.build(episode);
      const native = nativeBuild(episode);
      assert.equal(web.ok, native.status === 0);
      assert.deepEqual(web.lines, native.lines.slice(0, web.lines.length));
      assert.ok(web.lines.length > 0);
    });
  }
});

test('every kind of PNG decodes as libspng decodes it', async (t) => {
  const kinds = fs.readdirSync(path.join(pictures, 'kinds'));
  assert.equal(kinds.length, 30);
  for (const kind of kinds) {
    await t.test(kind, () => {
      const picture = path.join('kinds', kind);
      // The transparent index makes alpha count: a colour key's pixels must be found alike.
      const episode = episodeOf([picture, picture, picture], {...palette, transparentIndex: 0});
      const native = nativeBuild(episode);
      assert.equal(native.status, 0, native.lines.join('\n'));
      const web = divovod.build(episode);
      assert.deepEqual(web.lines, native.lines);
      assert.ok(Buffer.from(web.bytes).equals(native.bytes), kind + ': the episode files differ');
    });
  }
});

test('a build after the pictures were shown with other options maps them anew', () => {
  const plain = {...palette, dither: false};
  photos.forEach((name) => assert.equal(divovod.picture(given(name).bytes, name, plain).ok, true));
  for (const mapping of [{...palette, dither: true}, {...palette, transparentIndex: 3}, plain]) {
    const episode = episodeOf(photos, mapping);
    const web = divovod.build(episode);
    assert.ok(Buffer.from(web.bytes).equals(nativeBuild(episode).bytes), JSON.stringify(mapping).slice(-40));
  }
});

test('damaged PNGs refused in the command line\'s words', async (t) => {
  const cases = path.join(pictures, 'png-cases');
  execFileSync('/usr/bin/python3', [path.join(__dirname, '..', 'e2e', 'png_cases.py'), cases]);
  const names = fs.readdirSync(cases).filter((name) => name.endsWith('.png'));
  assert.ok(names.filter((name) => name.startsWith('bad-')).length >= 10);
  for (const name of names) {
    await t.test(name, () => {
      const picture = path.join('png-cases', name);
      const episode = episodeOf([picture, 'indexed-title.png', 'indexed-low.png']);
      const native = nativeBuild(episode);
      const web = divovod.build(episode);
      assert.deepEqual(web.lines, native.lines);
      if (native.bytes) assert.ok(Buffer.from(web.bytes).equals(native.bytes));
    });
  }
});

test('a picture alone: its indices are the stored ones, and its line the build\'s', () => {
  const episode = episodeOf(photos, {...palette, dither: true});
  const built = divovod.build(episode);
  const shown = divovod.show(built.bytes, 'caves.z4k');
  photos.forEach((name, i) => {
    const alone = divovod.picture(given(name).bytes, name, episode);
    assert.equal(alone.ok, true);
    assert.deepEqual(alone.lines, [built.lines[i]]);
    assert.ok(Buffer.from(alone.indices).equals(Buffer.from(shown.pictures[i].indices)));
  });
  const refused = divovod.picture(given('other.jpg').bytes, 'other.jpg', palette);
  assert.equal(refused.ok, false);
  assert.match(refused.lines[0], /^divovod: other\.jpg: .*JPEG/);
});

test('show: the command line\'s words for an intact and a damaged file', async (t) => {
  const built = divovod.build(episodeOf(photos, palette));
  const whole = Buffer.from(built.bytes);
  const files = [
    ['intact', whole],
    ['cut short', whole.subarray(0, whole.length - 30)],
    ['a byte of the title changed', Buffer.concat([whole.subarray(0, 700), Buffer.from([whole[700] ^ 0x55]),
      whole.subarray(701)])],
    ['not an episode file', Buffer.from('hello')],
  ];
  for (const [what, bytes] of files) {
    await t.test(what, () => {
      const web = divovod.show(bytes, 'shown.z4k');
      assert.equal(web.text, nativeShow(scratch, bytes, 'shown.z4k'));
      assert.equal(web.intact, what === 'intact');
    });
  }
});

test('edit: the same file and the same lines as `divovod edit -o`', async (t) => {
  const whole = Buffer.from(divovod.build(episodeOf(photos, palette)).bytes);
  const titleHit = Buffer.from(whole);
  titleHit[700] ^= 0x55;
  const newTitle = {pictures: [null, given('photo-ep.png'), null]};
  const cases = [
    ['the fields', whole, {position: '-3', name: 'Deep Caves', startLevel: 'deep1.lev'}],
    ['a new title and episode picture, dithered', whole,
      {...palette, dither: true, pictures: [given('indexed-ep.png'), given('photo-ep.png'), null]}],
    ['a new lowtitle picture, indexed, no palette', whole, {pictures: [null, null, given('indexed-low.bmp')]}],
    ['a damaged title mended', titleHit, {...palette, ...newTitle}],
    ['a damaged title not given', titleHit, {name: 'Mended'}],
    ['a cut file', whole.subarray(0, 100), {...palette, ...newTitle}],
    ['bytes after the last picture left out', Buffer.concat([whole, Buffer.from('tail')]), {position: '9'}],
    ['a name too long', whole, {name: 'x'.repeat(128)}],
    ['a JPEG for the title', whole, {...palette, pictures: [null, given('other.jpg'), null]}],
    ['nothing to change', whole, {}],
  ];
  for (const [what, bytes, changes] of cases) {
    await t.test(what, () => {
      const asked = {output: 'edited.z4k', ...changes};
      const web = divovod.edit(bytes, 'caves.z4k', asked);
      const native = nativeEdit(scratch, pictures, bytes, 'caves.z4k', asked);
      assert.ok(native.lines.length > 0);
      assert.deepEqual(web.lines, native.lines);
      assert.equal(web.ok, native.status === 0);
      if (native.bytes === null) return assert.equal(web.bytes, null);
      assert.ok(Buffer.from(web.bytes).equals(native.bytes), 'the edited files differ');
    });
  }
});

test('diff: the same words as `divovod diff A B`', async (t) => {
  const plain = Buffer.from(divovod.build(episodeOf(photos, palette)).bytes);
  const dithered = Buffer.from(divovod.build(episodeOf(photos, {...palette, dither: true})).bytes);
  const renamed = Buffer.from(divovod.edit(plain, 'a.z4k', {output: 'b.z4k', name: 'Other', position: '-1'}).bytes);
  const resized = Buffer.from(divovod.build(episodeOf(['indexed-ep.bmp', 'photo-title.png', 'photo-low.png'], palette)).bytes);
  const damaged = Buffer.from(plain);
  damaged[700] ^= 0x55;
  const cases = [
    ['the same file', plain, plain, {}],
    ['the same, every part', plain, plain, {verbose: true}],
    ['dithered: pixels differ in a box', plain, dithered, {}],
    ['the title\'s box with its size given', plain, dithered, {titleSize: {width: 80, height: 50}}],
    ['a title size that fits neither', plain, dithered, {titleSize: {width: 10, height: 10}}],
    ['the fields', plain, renamed, {verbose: true}],
    ['another episode picture size', plain, resized, {}],
    ['a damaged side', plain, damaged, {}],
  ];
  for (const [what, first, second, options] of cases) {
    await t.test(what, () => {
      const web = divovod.diff({name: 'a.z4k', bytes: first}, {name: 'b.z4k', bytes: second}, options);
      const args = (options.verbose ? ['-v'] : []).concat(options.titleSize
        ? ['--title-size', options.titleSize.width + 'x' + options.titleSize.height] : []);
      const native = nativeDiff(scratch, ['a.z4k', first], ['b.z4k', second], args);
      assert.equal(web.text, native.stdout);
      assert.deepEqual(web.lines, native.lines);
      assert.equal(web.ok, native.status !== 2);
      assert.equal(web.same, native.status === 0);
    });
  }
});

test('pictures written out: the bitmaps and PNGs `extract` writes', async (t) => {
  const built = Buffer.from(divovod.build(episodeOf(photos, {...palette, dither: true})).bytes);
  for (const [what, colours, args] of [['in the game\'s palette', palette.palette, ['--palette', 'game.pal']],
    ['in a grey ramp', null, ['--no-palette']]]) {
    await t.test(what, () => {
      const shown = divovod.show(built, 'caves.z4k', {titleSize: {width: 80, height: 50}, bitmaps: {palette: colours}});
      assert.equal(shown.pictures.length, 3);
      for (const kind of ['bmp', 'png']) {
        const extracted = nativeExtract(scratch, pictures, built, ['--format', kind, '--title-size', '80x50'].concat(args));
        ['episode', 'title', 'lowtitle'].forEach((name, i) => {
          const written = kind === 'bmp' ? shown.pictures[i].bitmap : shown.pictures[i].png;
          assert.ok(Buffer.from(written).equals(extracted.get(name + '.' + kind)), name + '.' + kind);
        });
      }
    });
  }
});

test('a palette file\'s colours', () => {
  const read = divovod.readPalette(given('game.pal').bytes, 'game.pal');
  const lines = fs.readFileSync(path.join(pictures, 'game.pal'), 'utf8').trim().split(/\r?\n/).slice(3);
  assert.deepEqual(read.colours, lines.map((line) => line.split(' ').map(Number)));
  const refused = divovod.readPalette(Buffer.from('not a palette'), 'x.pal');
  assert.equal(refused.ok, false);
  assert.match(refused.lines[0], /^divovod: x\.pal: /);
});
