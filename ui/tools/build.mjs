// Builds the interface into dist/: index.html, app.js, app.css and logo.png,
// nothing else (the C++ build embeds exactly these four files). The website
// the texts name is the back end's, learnt at run time: nothing of it is built in.
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { drawLogo } from './logo.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = process.argv[2] ? process.argv[2] : join(root, 'dist');

// Writes only when the content changed, so the embedding step stays idle otherwise.
async function put(name, data) {
  const path = join(out, name);
  const old = await readFile(path).catch(() => null);
  if (old && Buffer.compare(old, Buffer.from(data)) === 0) return;
  await writeFile(path, data);
}

await mkdir(out, { recursive: true });
const result = await esbuild.build({
  entryPoints: { app: join(root, 'src/main.tsx') },
  bundle: true,
  minify: true,
  write: false,
  outdir: out,
  format: 'iife',
  // The window's web view is WebKitGTK 4.1; Chromium serves the dev host.
  target: ['es2020', 'safari15', 'chrome100'],
  jsx: 'automatic',
  jsxImportSource: 'preact',
  legalComments: 'none',
  logLevel: 'warning',
});
const names = new Set();
for (const file of result.outputFiles) {
  const name = file.path.slice(out.length + 1);
  names.add(name);
  await put(name, file.contents);
}
for (const expected of ['app.js', 'app.css']) {
  if (!names.has(expected)) throw new Error(`build: ${expected} was not produced`);
}
await put('index.html', await readFile(join(root, 'index.html')));
await put('logo.png', drawLogo());
// Nothing stale may linger beside the four files.
for (const stray of ['app.js.map', 'app.css.map']) await rm(join(out, stray), { force: true });
console.log(`ui build: ${out}`);
