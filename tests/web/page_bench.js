// The page's figures, each as a ratio against its bound, and a failure when one misses it:
// building three 640x480 true-colour PNGs with the game's palette in headless Chromium (from the
// first drop to the finished download) against the native `divovod build` of the same files in
// the same run (at most 3); the time from opening the page to its being ready (at most 1 s); the
// page's size (at most 2 MB). Best of a few runs each, the machine being shared.
//
// DIVOVOD_WEB_PAGE, DIVOVOD_PROGRAM, CHROMIUM as for page_test.js.
'use strict';

const {execFileSync, spawnSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const pageFile = path.resolve(process.env.DIVOVOD_WEB_PAGE);
const program = process.env.DIVOVOD_PROGRAM;
const runs = 3;

function makePictures(folder) {
  const script = [
    'import sys; sys.path.insert(0, sys.argv[1]); import make_pictures as m',
    'm.main(sys.argv[2])',
    'for slot in ("ep", "title", "low"): m.photo(640, 480).save(sys.argv[2] + "/big-%s.png" % slot)',
  ].join('\n');
  execFileSync('/usr/bin/python3', ['-c', script, __dirname, folder]);
}

function nativeSeconds(folder) {
  let best = Infinity;
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    const done = spawnSync(program, ['build', '-e', 'big-ep.png', '-t', 'big-title.png', '-l', 'big-low.png',
      '-p', '1', '-n', 'Bench', '-s', 'bench1.lev', '-o', 'native.z4k', '--palette', 'game.pal'], {cwd: folder});
    if (done.status !== 0) throw new Error('the native build failed: ' + done.stderr);
    best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
  }
  return best;
}

async function dropFile(page, selector, file) {
  const data = fs.readFileSync(file).toString('base64');
  await page.$eval(selector, (zone, name, data) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
    zone.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
  }, path.basename(file), data);
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'divovod-web-bench-'));
  const folder = path.join(scratch, 'pictures');
  const downloads = path.join(scratch, 'downloads');
  fs.mkdirSync(downloads);
  makePictures(folder);
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
    userDataDir: path.join(scratch, 'profile'), args: ['--no-sandbox', '--no-first-run', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads, eventsEnabled: true});
  let finished = null;
  session.on('Browser.downloadProgress', (event) => { if (event.state === 'completed' && finished) finished(); });
  const page = await browser.newPage();
  let ready = Infinity;
  let web = Infinity;
  try {
    for (let i = 0; i < runs; ++i) {
      const opened = process.hrtime.bigint();
      await page.goto('file://' + pageFile);
      await page.waitForSelector('body[data-ready="true"]');
      ready = Math.min(ready, Number(process.hrtime.bigint() - opened) / 1e9);
      await page.evaluate(() => localStorage.clear());
      await page.$eval('#position', (field) => { field.value = '1'; });
      await page.$eval('#episode-name', (field) => { field.value = 'Bench'; });
      await page.$eval('#start-level', (field) => { field.value = 'bench1.lev'; });
      await page.$eval('#output-name', (field, name) => { field.value = name; }, 'web' + i + '.z4k');
      const download = new Promise((done) => { finished = done; });
      const start = process.hrtime.bigint();
      await dropFile(page, '[data-slot="palette"] .drop', path.join(folder, 'game.pal'));
      await dropFile(page, '[data-slot="episode"] .drop', path.join(folder, 'big-ep.png'));
      await dropFile(page, '[data-slot="title"] .drop', path.join(folder, 'big-title.png'));
      await dropFile(page, '[data-slot="lowtitle"] .drop', path.join(folder, 'big-low.png'));
      await page.waitForFunction(() => document.querySelectorAll('.slot canvas:not([hidden])').length === 4);
      await page.click('#build-button');
      await download;
      web = Math.min(web, Number(process.hrtime.bigint() - start) / 1e9);
    }
  } finally {
    await browser.close();
  }
  const native = nativeSeconds(folder);
  const same = fs.readFileSync(path.join(downloads, 'web0.z4k')).equals(fs.readFileSync(path.join(folder, 'native.z4k')));
  fs.rmSync(scratch, {recursive: true, force: true});
  const size = fs.statSync(pageFile).size;
  const figures = [
    ['three 640x480 photos in the page, drop to download, against the native build', web / native, 3,
      web.toFixed(3) + ' s against ' + native.toFixed(3) + ' s'],
    ['the page ready after opening, in seconds', ready, 1, ready.toFixed(3) + ' s'],
    ['the page\'s size, in MB', size / (1 << 20), 2, size + ' bytes'],
  ];
  let missed = !same;
  if (!same) console.log('the page\'s file differs from the native one');
  for (const [what, ratio, bound, detail] of figures) {
    const ok = ratio <= bound;
    missed = missed || !ok;
    console.log((ok ? 'ok     ' : 'MISSED ') + what + ': ' + ratio.toFixed(2) + ' (bound ' + bound + '; ' + detail + ')');
  }
  process.exitCode = missed ? 1 : 0;
}

main().catch((fault) => {
  console.error(fault);
  process.exitCode = 1;
});
