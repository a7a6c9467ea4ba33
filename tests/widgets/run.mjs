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
import { spawn, spawnSync } from 'node:child_process';
import {
  accessSync,
  constants,
  copyFileSync,
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withLock } from '../node/install_lock.mjs';
import { answersHealth, freePort } from '../node/server_probe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');
const e2e = join(repo, 'tests', 'e2e');
const kTestFiles = ['widgets.test.mjs', 'tus_resume.test.mjs', 'status_classes.test.mjs', 'preflights.test.mjs',
                    'recipes.test.mjs'];
// The pages, each one bundle of the same name; "plain" has no widget, for the fetch checks.
const kPages = ['uppy-xhr', 'uppy-tus', 'tus-client', 'filepond', 'plain'];
const kServers = ['open', 'guarded', 'peer', 'counted', 'small'];
const kTimeLimitMs = 240_000; // below the ctest TIMEOUT, so servers are always stopped here
const kPerTestTimeoutMs = 200_000; // a test file as a whole too

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function fail(message) {
  console.error(`widgets: ${message}`);
  process.exit(1);
}

function findChromium() {
  const candidates = process.env.CHROMIUM ? [process.env.CHROMIUM] : ['chromium', 'chromium-browser'];
  for (const name of candidates) {
    const paths = name.includes('/') ? [name] : (process.env.PATH ?? '').split(delimiter).map((dir) => join(dir, name));
    for (const path of paths) {
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch {}
    }
  }
  return null;
}

// npm ci in folder, once, under the lock that folder's own runner takes.
async function ensurePackages(folder, packages, lockName) {
  const installed = () => packages.every((name) => existsSync(join(folder, 'node_modules', name, 'package.json')));
  if (installed()) return;
  await withLock(join(tmpdir(), lockName), async () => {
    if (installed()) return;
    console.log(`widgets: installing ${packages.join(', ')} (npm ci in ${folder})`);
    const npm = spawnSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: folder, stdio: 'inherit' });
    if (npm.status !== 0) fail(`npm ci failed in ${folder}`);
  });
}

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

const servers = [];
let testGroup = null; // process group id of the test run

// Also runs on process.exit, so no early exit leaves a server behind.
function stopChildren() {
  for (const child of servers) if (child.exitCode === null) child.kill('SIGKILL');
  if (testGroup !== null) {
    try {
      process.kill(-testGroup, 'SIGKILL');
    } catch {}
    testGroup = null;
  }
}
process.on('exit', stopChildren);

// A key set in dir/keys.json and tokens signed by its key (Debian's python3-jwt).
function mintTokens(dir) {
  const request = {
    dir,
    keys: { w1: 'rsa' },
    sets: { 'keys.json': ['w1'] },
    tokens: {
      erin: { key: 'w1', claims: { sub: 'erin' } },
      erinReadOnly: { key: 'w1', claims: { sub: 'erin', scope: 'attachments:read' } },
      expired: { key: 'w1', claims: { sub: 'erin', exp: -3600 } },
    },
  };
  const minter = spawnSync('/usr/bin/python3', [join(repo, 'tests', 'support', 'token_minter.py')], {
    input: JSON.stringify(request),
    encoding: 'utf8',
  });
  if (minter.status !== 0) fail(`token_minter.py failed: ${minter.stderr}`);
  return JSON.parse(minter.stdout).tokens;
}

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

// Retries on another port when the one picked was taken in the meantime. command: words to
// start the binary with, before its path.
async function startServer(binary, scratch, pages, name, options = {}) {
  const { prepare = () => {}, env = {}, command = [] } = options;
  const dir = join(scratch, name);
  mkdirSync(dir);
  prepare(dir);
  cpSync(pages, join(dir, 'static'), { recursive: true });
  const log = join(scratch, `${name}.log`);
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const output = openSync(log, 'w');
    const [program, ...args] = [...command, binary];
    const child = spawn(program, args, {
      cwd: dir,
      env: { ...process.env, ...env, PORT: String(port), NO_COLOR: '1' },
      stdio: ['ignore', output, output],
    });
    let exited = false;
    child.once('exit', () => (exited = true));
    const url = `http://127.0.0.1:${port}`;
    for (let waited = 0; waited < 10_000 && !exited; waited += 100) {
      if (await answersHealth(url)) {
        servers.push(child);
        return { url, dir, log };
      }
      await sleep(100);
    }
    if (!exited) child.kill('SIGKILL');
  }
  fail(`${name} server did not start; its output:\n${readFileSync(log, 'utf8')}`);
}

async function main() {
  const started = Date.now();
  const [binaryArg, artifactsArg] = process.argv.slice(2);
  const binaryPath = binaryArg ?? process.env.QUILLBOX_BINARY;
  if (!binaryPath) fail('usage: node run.mjs QUILLBOX_BINARY [ARTIFACT_DIR]');
  const binary = resolve(binaryPath);
  if (!existsSync(binary)) fail(`no quillbox binary at ${binary}`);
  const artifacts = resolve(artifactsArg ?? join(dirname(binary), 'widgets-artifacts'));

  const chromium = findChromium();
  if (!chromium) {
    const why = 'no chromium on PATH (scripts/install-deps installs it; CHROMIUM=PATH picks one)';
    if (process.env.QUILLBOX_REQUIRE_ALL_TESTS === '1') fail(`required but cannot run: ${why}`);
    console.log(`skipped: ${why}`);
    return 0;
  }
  // The browser launcher and polling helpers come from the demo's browser tests.
  await ensurePackages(e2e, ['playwright-core'], 'quillbox-e2e-npm.lock');
  const widgets = ['@uppy/core', '@uppy/xhr-upload', '@uppy/tus', 'tus-js-client', 'filepond', 'esbuild'];
  await ensurePackages(here, widgets, 'quillbox-widgets-npm.lock');
  mkdirSync(artifacts, { recursive: true });

  const scratch = mkdtempSync(join(tmpdir(), 'quillbox-widgets-'));
  const pages = join(scratch, 'pages');
  await bundlePages(pages);
  let tokens;
  const found = {};
  const smallDisk = smallDiskCommand();
  if (!smallDisk.words && process.env.QUILLBOX_REQUIRE_ALL_TESTS === '1') {
    fail(`required but cannot run: ${smallDisk.why}`);
  }
  const serverOptions = {
    guarded: { prepare: (dir) => (tokens = mintTokens(dir)), env: { QUILLBOX_AUTH_KEYS: 'keys.json' } },
    small: { prepare: (dir) => mkdirSync(join(dir, 'docs')), command: smallDisk.words },
  };
  const running = kServers.filter((name) => name !== 'small' || smallDisk.words);
  for (const name of running) {
    found[name] = await startServer(binary, scratch, pages, name, serverOptions[name]);
  }
  if (!smallDisk.words) found.small = { why: smallDisk.why };
  console.log(`widgets: chromium ${chromium}, ${running.map((name) => `${name} ${found[name].url}`).join(', ')}, ` +
              `scratch ${scratch}, ready after ${Date.now() - started} ms`);

  const config = { chromium, artifacts, scratch, tokens, ...found };
  const only = (process.env.WIDGET_TESTS ?? '').split(',').filter(Boolean);
  const picked = (file) => only.length === 0 || only.some((name) => file.startsWith(`${name}.`));
  const testFiles = kTestFiles.filter(picked);
  const tests = spawn(
    process.execPath,
    ['--test', '--test-reporter=tap', `--test-timeout=${kPerTestTimeoutMs}`, ...testFiles],
    {
      cwd: here,
      env: { ...process.env, QUILLBOX_E2E: JSON.stringify(config) },
      stdio: 'inherit',
      detached: true, // its own process group, so a time-out stops all of it
    },
  );
  testGroup = tests.pid;
  const timer = setTimeout(() => {
    console.error(`widgets: time limit of ${kTimeLimitMs / 1000} s reached`);
    stopChildren();
  }, kTimeLimitMs);
  const status = await new Promise((done) => tests.once('exit', (code) => done(code ?? 1)));
  clearTimeout(timer);
  testGroup = null;
  stopChildren();

  for (const name of running) copyFileSync(join(scratch, `${name}.log`), join(artifacts, `${name}.log`));
  console.log(`widgets: ${status === 0 ? 'passed' : 'failed'} after ${((Date.now() - started) / 1000).toFixed(1)} s`);
  if (status !== 0) {
    console.error(`widgets: server logs in ${artifacts}, working folders kept in ${scratch}`);
    return status;
  }
  rmSync(scratch, { recursive: true, force: true });
  return 0;
}

for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

main().then(
  (status) => process.exit(status),
  (error) => fail(error.stack ?? String(error)),
);
