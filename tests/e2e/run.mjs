#!/usr/bin/env node
// Runs the browser tests against a built quillbox:
//   node run.mjs [QUILLBOX_BINARY [ARTIFACT_DIR]] [--update-readme-screenshot]
// The binary may also come from the environment variable QUILLBOX_BINARY.
// Starts three servers in fresh working directories, each with a copy of
// demo/static: the primary, which the tests use, a peer on another port
// that serves the page for the cross-origin case, and a guarded one that checks
// bearer tokens, with a key set and tokens made here by
// tests/support/token_minter.py. Prints "skipped: ..." and
// exits 0 when there is no Chromium to drive.
// With QUILLBOX_TARGET=windows the primary is started by QUILLBOX_SERVER_COMMAND instead (its
// words separated by blanks, such as "wine /path/to/quillbox.exe"), the peer is still the
// binary, no guarded server starts, and only the walk through the demo runs.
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
} from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withLock } from '../node/install_lock.mjs';
import { answersHealth, freePort } from '../node/server_probe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');
const target = process.env.QUILLBOX_TARGET ?? 'native';
const kTestFiles = target === 'windows'
  ? ['demo_walk.test.mjs']
  : ['demo_page.test.mjs', 'cross_origin.test.mjs', 'resumable_upload.test.mjs', 'download.test.mjs',
     'access_control.test.mjs', 'demo_walk.test.mjs'];
const kTimeLimitMs = 150_000; // below the ctest TIMEOUT, so servers are always stopped here
const kPerTestTimeoutMs = 60_000;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function fail(message) {
  console.error(`e2e: ${message}`);
  process.exit(1);
}

function findChromium() {
  const candidates = process.env.CHROMIUM ? [process.env.CHROMIUM] : ['chromium', 'chromium-browser'];
  for (const name of candidates) {
    const dirs = (process.env.PATH ?? '').split(delimiter);
    const paths = name.includes('/') ? [name] : dirs.map((dir) => join(dir, name));
    for (const path of paths) {
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch {}
    }
  }
  return null;
}

const kPackages = ['playwright-core', 'tus-js-client'];
// The demo's resumable uploads load tus-js-client's browser build from here.
const kTusClient = join(here, 'node_modules', 'tus-js-client', 'dist', 'tus.min.js');

async function ensurePlaywright() {
  const installed = () => kPackages.every((name) => existsSync(join(here, 'node_modules', name, 'package.json')));
  if (installed()) return;
  await withLock(join(tmpdir(), 'quillbox-e2e-npm.lock'), async () => {
    if (installed()) return;
    console.log(`e2e: installing ${kPackages.join(', ')} (npm ci)`);
    const npm = spawnSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: here, stdio: 'inherit' });
    if (npm.status !== 0) fail('npm ci failed');
  });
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

// A key set in dir/keys.json and tokens signed by its key, made by another JWT library
// (Debian's python3-jwt, which only /usr/bin/python3 has).
function mintTokens(dir) {
  const hour = 3600;
  const request = {
    dir,
    keys: { r1: 'rsa' },
    sets: { 'keys.json': ['r1'] },
    tokens: {
      erin: { key: 'r1', claims: { sub: 'erin', exp: hour } },
      erinReadOnly: { key: 'r1', claims: { sub: 'erin', exp: hour, scope: 'attachments:read' } },
    },
  };
  const minter = spawnSync('/usr/bin/python3', [join(repo, 'tests', 'support', 'token_minter.py')], {
    input: JSON.stringify(request),
    encoding: 'utf8',
  });
  if (minter.status !== 0) fail(`token_minter.py failed: ${minter.stderr}`);
  return JSON.parse(minter.stdout).tokens;
}

// Retries on another port when the one picked was taken in the meantime. prepare(dir) may
// lay out the working directory first; env is added to the server's environment; command, the
// program and its arguments, starts it instead of binary.
async function startServer(binary, scratch, name, { prepare = () => {}, env = {}, command = [binary] } = {}) {
  const dir = join(scratch, name);
  mkdirSync(dir);
  prepare(dir);
  cpSync(join(repo, 'demo', 'static'), join(dir, 'static'), { recursive: true });
  mkdirSync(join(dir, 'static', 'vendor'), { recursive: true });
  copyFileSync(kTusClient, join(dir, 'static', 'vendor', 'tus.min.js'));
  const log = join(scratch, `${name}.log`);
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const output = openSync(log, 'w');
    const child = spawn(command[0], command.slice(1), {
      cwd: dir,
      env: { ...process.env, ...env, PORT: String(port), NO_COLOR: '1' },
      stdio: ['ignore', output, output],
    });
    let exited = false;
    child.once('exit', () => (exited = true));
    const url = `http://127.0.0.1:${port}`;
    // Under wine on a busy machine the first start takes some seconds.
    for (let waited = 0; waited < 30_000 && !exited; waited += 100) {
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
  const args = process.argv.slice(2);
  const updateReadme = args.includes('--update-readme-screenshot');
  const [binaryArg, artifactsArg] = args.filter((arg) => !arg.startsWith('--'));
  const binaryPath = binaryArg ?? process.env.QUILLBOX_BINARY;
  if (!binaryPath) fail('usage: node run.mjs QUILLBOX_BINARY [ARTIFACT_DIR] [--update-readme-screenshot]');
  const binary = resolve(binaryPath);
  if (!existsSync(binary)) fail(`no quillbox binary at ${binary}`);
  const artifacts = resolve(artifactsArg ?? join(dirname(binary), 'e2e-artifacts'));

  const chromium = findChromium();
  if (!chromium) {
    const why = 'no chromium on PATH (scripts/install-deps installs it; CHROMIUM=PATH picks one)';
    // CI requires every test to run (see tests/support/required_tests.hpp).
    if (process.env.QUILLBOX_REQUIRE_ALL_TESTS === '1') fail(`required but cannot run: ${why}`);
    console.log(`skipped: ${why}`);
    return 0;
  }
  await ensurePlaywright();
  mkdirSync(artifacts, { recursive: true });

  const scratch = mkdtempSync(join(tmpdir(), 'quillbox-e2e-'));
  const command = (process.env.QUILLBOX_SERVER_COMMAND ?? '').split(' ').filter(Boolean);
  if (target === 'windows' && command.length === 0) fail('QUILLBOX_TARGET=windows needs QUILLBOX_SERVER_COMMAND');
  const primary = await startServer(binary, scratch, 'primary', command.length > 0 ? { command } : {});
  const peer = await startServer(binary, scratch, 'peer');
  let tokens;
  const guarded = target === 'windows' ? null : await startServer(binary, scratch, 'guarded', {
    prepare: (dir) => (tokens = mintTokens(dir)),
    env: { QUILLBOX_AUTH_KEYS: 'keys.json' },
  });
  console.log(`e2e: chromium ${chromium}, ${target} primary ${primary.url}${command.length ? ` (${command.join(' ')})` : ''}, ` +
              `peer ${peer.url}, guarded ${guarded?.url ?? 'none'}, scratch ${scratch}`);

  const config = { target, chromium, artifacts, scratch, primary, peer, guarded, tokens };
  const tests = spawn(
    process.execPath,
    ['--test', '--test-reporter=tap', `--test-timeout=${kPerTestTimeoutMs}`, ...kTestFiles],
    {
      cwd: here,
      env: { ...process.env, QUILLBOX_E2E: JSON.stringify(config) },
      stdio: 'inherit',
      detached: true, // its own process group, so a time-out stops all of it
    },
  );
  testGroup = tests.pid;
  const timer = setTimeout(() => {
    console.error(`e2e: time limit of ${kTimeLimitMs / 1000} s reached`);
    stopChildren();
  }, kTimeLimitMs);
  const status = await new Promise((done) => tests.once('exit', (code) => done(code ?? 1)));
  clearTimeout(timer);
  testGroup = null;
  stopChildren();

  for (const name of guarded ? ['primary', 'peer', 'guarded'] : ['primary', 'peer']) {
    copyFileSync(join(scratch, `${name}.log`), join(artifacts, `${name}.log`));
  }
  if (status !== 0) {
    console.error(`e2e: failed; server logs in ${artifacts}, working folders kept in ${scratch}`);
    return status;
  }
  if (updateReadme) {
    mkdirSync(join(repo, 'docs'), { recursive: true });
    copyFileSync(join(artifacts, 'demo.png'), join(repo, 'docs', 'demo-screenshot.png'));
    console.log('e2e: updated docs/demo-screenshot.png');
  }
  rmSync(scratch, { recursive: true, force: true });
  return 0;
}

for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

main().then(
  (status) => process.exit(status),
  (error) => fail(error.stack ?? String(error)),
);
