// divovod's JavaScript API: the program's own C++ (compiled to WebAssembly, divovod-core.js) as a
// few calls that take bytes and give bytes and plain objects, for the page and for any other web
// tool that wants to build or read episode files. Nothing leaves the machine: every file lives in
// the module's memory for the length of one call.
//
//   const divovod = await Divovod.open(createDivovodCore, wasmBytes);  // Node: require() both
//   divovod.readPalette(bytes, name)          -> {ok, colours: [[r, g, b]...], lines}
//   divovod.picture(bytes, name, mapping)     -> {ok, width, height, indices, mapped, lines}
//   divovod.build(episode)                    -> {ok, bytes, fileName, lines}
//   divovod.show(bytes, name, options)        -> {ok, text, intact, problems, header, pictures}
//   divovod.edit(bytes, name, changes)        -> {ok, bytes, fileName, lines}
//   divovod.diff(first, second, options)      -> {ok, same, text, lines}
//
// mapping: {palette: {name, bytes} or null, exactColours, dither, transparentIndex (-1: none)}.
// episode: mapping's fields and {pictures: [{name, bytes} x 3] (episode, title, lowtitle),
// position (text, as typed), name, startLevel, output (the file's name)}. lines are what the
// command line prints for the same files and answers, word for word. changes (an edit of the
// episode file `bytes`, as `divovod edit NAME ... -o OUTPUT` writes it): mapping's fields and
// {position (text), name, startLevel: each left out or null to keep it, pictures: [{name, bytes}
// or null x 3] (null keeps the picture as stored), output (the new file's name)}. diff: two
// episode files ({name, bytes}) compared as `divovod diff A B` compares them, text what it
// prints (lines why it could not); options: {titleSize: {width, height}, verbose (-v)}.
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.Divovod = factory();
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  function makeApi(core) {
    const files = core.FS;
    let serial = 0;

    function newPath() {
      serial += 1;
      return '/divovod-' + serial;
    }

    function put(bytes) {
      const path = newPath();
      files.writeFile(path, bytes);
      return path;
    }

    function take(path) {
      try {
        return files.readFile(path);
      } catch (missing) {
        return null;
      } finally {
        forget(path);
      }
    }

    function forget(path) {
      try {
        files.unlink(path);
      } catch (missing) {
        // Never written: nothing to take back.
      }
    }

    function ask(request) {
      const answer = core.ccall('divovod_request', 'string', ['string'], [JSON.stringify(request)]);
      return JSON.parse(answer);
    }

    // The palette file of a mapping, put where the module reads it; the paths to forget after.
    function mappingRequest(mapping, request, paths) {
      const palette = mapping && mapping.palette;
      if (palette) {
        request.palette = put(palette.bytes);
        request.paletteName = palette.name;
        paths.push(request.palette);
        request.exactColours = Boolean(mapping.exactColours);
        request.dither = Boolean(mapping.dither);
        const index = mapping.transparentIndex;
        request.transparentIndex = Number.isInteger(index) ? index : -1;
      }
      return request;
    }

    function readPalette(bytes, name) {
      const path = put(bytes);
      try {
        return ask({do: 'palette', path, name});
      } finally {
        forget(path);
      }
    }

    function picture(bytes, name, mapping) {
      const paths = [put(bytes)];
      const out = newPath();
      try {
        const request = mappingRequest(mapping, {do: 'picture', path: paths[0], name, out}, paths);
        const answer = ask(request);
        answer.indices = answer.ok ? take(out) : null;
        return answer;
      } finally {
        paths.forEach(forget);
        forget(out);
      }
    }

    function build(episode) {
      const paths = episode.pictures.map((given) => put(given.bytes));
      const out = newPath();
      try {
        const request = mappingRequest(episode, {
          do: 'build',
          pictures: paths.slice(),
          pictureNames: episode.pictures.map((given) => given.name),
          position: String(episode.position),
          name: episode.name,
          startLevel: episode.startLevel,
          output: out,
          outputName: episode.output,
        }, paths);
        const answer = ask(request);
        answer.fileName = episode.output;
        answer.bytes = answer.ok ? take(out) : null;
        return answer;
      } finally {
        paths.forEach(forget);
        forget(out);
      }
    }

    // options: {titleSize: {width, height}, bitmaps: {palette: {name, bytes} or null}}; with
    // bitmaps, each picture drawn is also given as the bitmap `extract --format bmp` writes
    // (picture.bitmap) and the PNG `extract --format png` writes (picture.png).
    function show(bytes, name, options = {}) {
      const paths = [put(bytes)];
      const out = newPath();
      try {
        const request = {do: 'show', path: paths[0], name, out};
        if (options.titleSize) {
          request.titleWidth = options.titleSize.width;
          request.titleHeight = options.titleSize.height;
        }
        if (options.bitmaps) {
          request.bitmaps = true;
          if (options.bitmaps.palette) {
            request.palette = put(options.bitmaps.palette.bytes);
            paths.push(request.palette);
          }
        }
        const answer = ask(request);
        (answer.pictures || []).forEach((shown, i) => {
          shown.indices = shown.written ? take(out + i) : null;
          if (shown.bitmap) shown.bitmap = take(out + i + '.bmp');
          if (shown.png) shown.png = take(out + i + '.png');
          delete shown.written;
        });
        return answer;
      } finally {
        paths.forEach(forget);
        for (let i = 0; i < 3; ++i) {
          forget(out + i);
          forget(out + i + '.bmp');
          forget(out + i + '.png');
        }
      }
    }

    function edit(bytes, name, changes) {
      const paths = [put(bytes)];
      const out = newPath();
      try {
        const given = (changes.pictures || [null, null, null]).slice(0, 3);
        const request = {
          do: 'edit',
          path: paths[0],
          name,
          pictures: given.map((picture) => (picture ? put(picture.bytes) : '')),
          pictureNames: given.map((picture) => (picture ? picture.name : '')),
          output: out,
          outputName: changes.output,
        };
        request.pictures.forEach((path) => { if (path) paths.push(path); });
        if (changes.position !== undefined && changes.position !== null) {
          request.position = String(changes.position);
        }
        for (const key of ['name', 'startLevel']) {
          const field = key === 'name' ? 'episodeName' : key;
          if (changes[key] !== undefined && changes[key] !== null) request[field] = changes[key];
        }
        const answer = ask(mappingRequest(changes, request, paths));
        answer.fileName = changes.output;
        answer.bytes = answer.ok ? take(out) : null;
        return answer;
      } finally {
        paths.forEach(forget);
        forget(out);
      }
    }

    function diff(first, second, options = {}) {
      const paths = [put(first.bytes), put(second.bytes)];
      try {
        const request = {do: 'diff', paths, names: [first.name, second.name], verbose: Boolean(options.verbose)};
        if (options.titleSize) {
          request.titleWidth = options.titleSize.width;
          request.titleHeight = options.titleSize.height;
        }
        return ask(request);
      } finally {
        paths.forEach(forget);
      }
    }

    return {readPalette, picture, build, show, edit, diff};
  }

  // Starts the module: createCore is divovod-core.js's factory (createDivovodCore), wasm the
  // bytes of divovod-core.wasm, handed over so that the module is never fetched.
  async function open(createCore, wasm) {
    return makeApi(await createCore({wasmBinary: wasm}));
  }

  return {open};
});
