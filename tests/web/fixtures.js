// What the web tests share: the pictures (made once in a scratch folder) and the native program's
// build of the same files and answers.
//
// DIVOVOD_PROGRAM: the native divovod to compare with.
'use strict';

const {execFileSync, spawnSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const program = process.env.DIVOVOD_PROGRAM;
if (!program) throw new Error('DIVOVOD_PROGRAM must name the native divovod');

function makeScratch() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'divovod-web-'));
  const pictures = path.join(scratch, 'pictures');
  execFileSync('/usr/bin/python3', [path.join(__dirname, 'make_pictures.py'), pictures]);
  return {scratch, pictures, remove: () => fs.rmSync(scratch, {recursive: true, force: true})};
}

// A folder where the pictures stand under the names the page gives them, for the program to be
// run in: its lines then name them alike.
function runFolder(scratch, pictures) {
  const cwd = fs.mkdtempSync(path.join(scratch, 'run-'));
  for (const name of fs.readdirSync(pictures)) fs.symlinkSync(path.join(pictures, name), path.join(cwd, name));
  return cwd;
}

function run(args, cwd) {
  const done = spawnSync(program, args, {cwd, encoding: 'utf8', env: {PATH: '/usr/bin:/bin', HOME: cwd}});
  const lines = (done.stderr + done.stdout).split('\n').filter((line) => line.startsWith('divovod: '));
  return {status: done.status, stdout: done.stdout, lines};
}

// episode: pictures (names), palette (a name or null), the mapping's wishes and the answers, as
// the JavaScript API takes them.
function nativeBuild(scratch, pictures, episode) {
  const names = episode.pictures.map((picture) => (typeof picture === 'string' ? picture : picture.name));
  const args = ['build', '-e', names[0], '-t', names[1], '-l', names[2], '-p', episode.position,
    '-n', episode.name, '-s', episode.startLevel, '-o', episode.output];
  const palette = episode.palette && (episode.palette.name || episode.palette);
  if (palette) args.push('--palette', palette);
  else args.push('--no-palette');
  if (episode.exactColours) args.push('--exact-colours');
  if (episode.dither) args.push('--dither');
  if (episode.transparentIndex >= 0) args.push('--transparent-index', String(episode.transparentIndex));
  const cwd = runFolder(scratch, pictures);
  const result = run(args, cwd);
  const written = path.join(cwd, episode.output);
  result.bytes = fs.existsSync(written) ? fs.readFileSync(written) : null;
  return result;
}

// `divovod edit NAME ... -o OUTPUT` run on these bytes, named `name`; changes as the JavaScript
// API's edit takes them (pictures by name). The mapping's options go only with a new picture.
function nativeEdit(scratch, pictures, bytes, name, changes) {
  const cwd = runFolder(scratch, pictures);
  fs.writeFileSync(path.join(cwd, name), bytes);
  const args = ['edit', name, '-o', changes.output];
  const options = {position: '-p', name: '-n', startLevel: '-s'};
  for (const [key, option] of Object.entries(options)) {
    if (changes[key] !== undefined && changes[key] !== null) args.push(option, String(changes[key]));
  }
  const given = changes.pictures || [];
  ['-e', '-t', '-l'].forEach((option, i) => {
    if (given[i]) args.push(option, typeof given[i] === 'string' ? given[i] : given[i].name);
  });
  if (given.some(Boolean)) {
    const palette = changes.palette && (changes.palette.name || changes.palette);
    if (palette) args.push('--palette', palette);
    else args.push('--no-palette');
    if (changes.exactColours) args.push('--exact-colours');
    if (changes.dither) args.push('--dither');
    if (changes.transparentIndex >= 0) args.push('--transparent-index', String(changes.transparentIndex));
  }
  const result = run(args, cwd);
  const written = path.join(cwd, changes.output);
  result.bytes = fs.existsSync(written) ? fs.readFileSync(written) : null;
  return result;
}

// What `divovod show` prints of these bytes, named `name`.
function nativeShow(scratch, bytes, name) {
  const cwd = fs.mkdtempSync(path.join(scratch, 'show-'));
  fs.writeFileSync(path.join(cwd, name), bytes);
  return run(['show', name], cwd).stdout;
}

// What `divovod diff` prints of two files (each [name, bytes]) on its standard output, and its
// lines.
function nativeDiff(scratch, first, second, options = []) {
  const cwd = fs.mkdtempSync(path.join(scratch, 'diff-'));
  for (const [name, bytes] of [first, second]) fs.writeFileSync(path.join(cwd, name), bytes);
  return run(['diff'].concat(options, [first[0], second[0]]), cwd);
}

// The title sizes `divovod extract` offers for these bytes when the title's size is unknown.
function nativeTitleSizes(scratch, bytes) {
  const cwd = fs.mkdtempSync(path.join(scratch, 'extract-'));
  fs.writeFileSync(path.join(cwd, 'file.z4k'), bytes);
  const said = run(['extract', 'file.z4k', '--output-dir', 'out'], cwd).lines.join('\n');
  const listed = /one of ([0-9x, ]+)/.exec(said);
  return listed ? listed[1].trim().split(', ') : [];
}

// The pictures `divovod extract` writes of these bytes with these options: a map of file name to
// bytes.
function nativeExtract(scratch, pictures, bytes, options) {
  const cwd = runFolder(scratch, pictures);
  fs.writeFileSync(path.join(cwd, 'file.z4k'), bytes);
  const done = run(['extract', 'file.z4k', '--output-dir', 'out', '--no-manifest'].concat(options), cwd);
  if (done.status !== 0) throw new Error('extract failed: ' + done.lines.join('\n'));
  const out = path.join(cwd, 'out');
  return new Map(fs.readdirSync(out).map((name) => [name, fs.readFileSync(path.join(out, name))]));
}

module.exports = {makeScratch, nativeBuild, nativeDiff, nativeEdit, nativeShow, nativeTitleSizes, nativeExtract};
