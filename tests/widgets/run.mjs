#!/usr/bin/env node
// Upload widgets from npm in Chromium against a built quillbox:
//   node run.mjs [QUILLBOX_BINARY [ARTIFACT_DIR]]
// WIDGET_TESTS=widgets,status_classes runs only those test files.
// Bundles the test pages of pages/ with esbuild into a scratch folder, then starts four
// instances in fresh working directories, each serving those pages from ./static: open (no
// access control), guarded (bearer tokens, with a key set and tokens made by
// tests/support/token_minter.py), peer (only serves the pages, for the cross-origin cases) and
// counted (the preflight count, alone so its request log holds nothing else) and small (its
// docs on a 16 MiB disk of its own, where the machine allows mounting one). Prints
// "skipped: ..." and exits 0 when there is no Chromium to drive.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { allTestsRequired, browserRunner } from '../node/browser_runner.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');
const e2e = join(repo, 'tests', 'e2e');
const kTestFiles = ['widgets.test.mjs', 'tus_resume.test.mjs', 'status_classes.test.mjs', 'preflights.test.mjs',
                    'recipes.test.mjs'];
// The pages, each one bundle of the same name; "plain" has no widget, for the fetch checks.
const kPages = ['uppy-xhr', 'uppy-tus', 'tus-client', 'filepond', 'plain'];
const kServers = ['open', 'guarded', 'peer', 'counted', 'small'];
const kTimeLimitMs = 240_000;
const kPerTestTimeoutMs = 200_000; // a test file as a whole too

const runner = browserRunner('widgets');
const { fail } = runner;

// pages/<name>.js and what it imports, as one script per page in dir/widgets.
async function bundlePages(dir) {
  const { build } = await import('esbuild');
  const out = join(dir, 'widgets');
  await build({
    entryPoints: Object.fromEntries(
      kPages.map((name) => [name, join(here, 'pages', name === 'plain' ? 'page.js' : `${name}.js`)]),
    ),
    bundle: true,
    format: 'iife',
    target: 'chrome110',
    outdir: out,
    logLevel: 'warning',
  });
  for (const name of kPages) {
    const css = existsSync(join(out, `${name}.css`)) ? `<link rel="stylesheet" href="${name}.css">\n` : '';
    writeFileSync(
      join(out, `${name}.html`),
      `<!doctype html>\n<meta charset="utf-8">\n<title>${name}</title>\n${css}` +
        `<input id="files" type="file" multiple>\n<ul id="results"></ul>\n<script src="${name}.js"></script>\n`,
    );
  }
  writeFileSync(join(dir, 'index.html'), '<!doctype html>\n<title>widget pages</title>\n');
}

// A key set in dir/keys.json and tokens signed by its key.
const kTokenRequest = {
  keys: { w1: 'rsa' },
  sets: { 'keys.json': ['w1'] },
  tokens: {
    erin: { key: 'w1', claims: { sub: 'erin' } },
    erinReadOnly: { key: 'w1', claims: { sub: 'erin', scope: 'attachments:read' } },
    expired: { key: 'w1', claims: { sub: 'erin', exp: -3600 } },
  },
};

// The words that start a program with its docs folder on a tmpfs of 16 MiB, mounted in a mount
// namespace of its own (and a user namespace where not root), so that a test can ask for more
// room than there is; or a reason when this machine lets no process mount one.
function smallDiskCommand() {
  const namespaces = process.getuid() === 0 ? ['--mount'] : ['--user', '--map-root-user', '--mount'];
  const script = 'mount -t tmpfs -o size=16m,mode=0755 quillbox-small docs && exec "$0"';
  const words = ['unshare', ...namespaces, '--propagation', 'private', 'sh', '-c', script];
  const trial = mkdtempSync(join(tmpdir(), 'quillbox-mount-'));
  mkdirSync(join(trial, 'docs'));
  const run = spawnSync(words[0], [...words.slice(1), 'true'], { cwd: trial, encoding: 'utf8' });
  rmSync(trial, { recursive: true, force: true });
  if (run.status === 0) return { words };
  return { why: `cannot mount a small disk: ${(run.stderr || run.error?.message || '').trim()}` };
}

async function main() {
  const started = Date.now();
  const usage = 'node run.mjs QUILLBOX_BINARY [ARTIFACT_DIR]';
  const { binary, artifacts } = runner.readArguments(usage, 'widgets-artifacts');

  const chromium = runner.chromiumOrSkip();
  if (!chromium) return 0;
  // The browser launcher and polling helpers come from the demo's browser tests.
  await runner.ensurePackages(e2e, ['playwright-core'], 'quillbox-e2e-npm.lock');
  const widgets = ['@uppy/core', '@uppy/xhr-upload', '@uppy/tus', 'tus-js-client', 'filepond', 'esbuild'];
  await runner.ensurePackages(here, widgets, 'quillbox-widgets-npm.lock');
  mkdirSync(artifacts, { recursive: true });

  const scratch = mkdtempSync(join(tmpdir(), 'quillbox-widgets-'));
  const pages = join(scratch, 'pages');
  await bundlePages(pages);
  let tokens;
  const found = {};
  const smallDisk = smallDiskCommand();
  if (!smallDisk.words && allTestsRequired()) fail(`required but cannot run: ${smallDisk.why}`);
  const serverOptions = {
    guarded: {
      prepare: (dir) => (tokens = runner.mintTokens(dir, kTokenRequest)),
      env: { QUILLBOX_AUTH_KEYS: 'keys.json' },
    },
    small: { prepare: (dir) => mkdirSync(join(dir, 'docs')), command: [...(smallDisk.words ?? []), binary] },
  };
  const running = kServers.filter((name) => name !== 'small' || smallDisk.words);
  for (const name of running) {
    found[name] = await runner.startServer(scratch, name, { site: pages, command: [binary], ...serverOptions[name] });
  }
  if (!smallDisk.words) found.small = { why: smallDisk.why };
  console.log(`widgets: chromium ${chromium}, ${running.map((name) => `${name} ${found[name].url}`).join(', ')}, ` +
              `scratch ${scratch}, ready after ${Date.now() - started} ms`);

  const config = { chromium, artifacts, scratch, tokens, ...found };
  const only = (process.env.WIDGET_TESTS ?? '').split(',').filter(Boolean);
  const picked = (file) => only.length === 0 || only.some((name) => file.startsWith(`${name}.`));
  const status = await runner.runTests({
    cwd: here,
    files: kTestFiles.filter(picked),
    config,
    perTestTimeoutMs: kPerTestTimeoutMs,
    timeLimitMs: kTimeLimitMs,
  });

  runner.keepLogs(scratch, artifacts, running);
  console.log(`widgets: ${status === 0 ? 'passed' : 'failed'} after ${((Date.now() - started) / 1000).toFixed(1)} s`);
  if (status !== 0) {
    console.error(`widgets: server logs in ${artifacts}, working folders kept in ${scratch}`);
    return status;
  }
  rmSync(scratch, { recursive: true, force: true });
  return 0;
}

runner.run(main);
