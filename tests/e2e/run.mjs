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
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { browserRunner } from '../node/browser_runner.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');
const target = process.env.QUILLBOX_TARGET ?? 'native';
const kTestFiles = target === 'windows'
  ? ['demo_walk.test.mjs']
  : ['demo_page.test.mjs', 'cross_origin.test.mjs', 'resumable_upload.test.mjs', 'download.test.mjs',
     'access_control.test.mjs', 'demo_walk.test.mjs'];
const kTimeLimitMs = 150_000;
const kPerTestTimeoutMs = 60_000;

const kPackages = ['playwright-core', 'tus-js-client'];
// The demo's resumable uploads load tus-js-client's browser build from here.
const kTusClient = join(here, 'node_modules', 'tus-js-client', 'dist', 'tus.min.js');

// Under wine on a busy machine the first start takes some seconds.
const runner = browserRunner('e2e', { serverStartMs: 30_000 });
const { fail } = runner;

// demo/static with the resumable-upload client in vendor/, as each server serves it.
function layOutSite(site) {
  cpSync(join(repo, 'demo', 'static'), site, { recursive: true });
  mkdirSync(join(site, 'vendor'), { recursive: true });
  copyFileSync(kTusClient, join(site, 'vendor', 'tus.min.js'));
}

const hour = 3600;
const kTokenRequest = {
  keys: { r1: 'rsa' },
  sets: { 'keys.json': ['r1'] },
  tokens: {
    erin: { key: 'r1', claims: { sub: 'erin', exp: hour } },
    erinReadOnly: { key: 'r1', claims: { sub: 'erin', exp: hour, scope: 'attachments:read' } },
  },
};

async function main() {
  const usage = 'node run.mjs QUILLBOX_BINARY [ARTIFACT_DIR] [--update-readme-screenshot]';
  const { binary, artifacts, flags } = runner.readArguments(usage, 'e2e-artifacts');
  const updateReadme = flags.includes('--update-readme-screenshot');

  const chromium = runner.chromiumOrSkip();
  if (!chromium) return 0;
  await runner.ensurePackages(here, kPackages, 'quillbox-e2e-npm.lock');
  mkdirSync(artifacts, { recursive: true });

  const scratch = mkdtempSync(join(tmpdir(), 'quillbox-e2e-'));
  const site = join(scratch, 'site');
  layOutSite(site);
  const words = (process.env.QUILLBOX_SERVER_COMMAND ?? '').split(' ').filter(Boolean);
  if (target === 'windows' && words.length === 0) fail('QUILLBOX_TARGET=windows needs QUILLBOX_SERVER_COMMAND');
  const primaryCommand = words.length > 0 ? words : [binary];
  const primary = await runner.startServer(scratch, 'primary', { site, command: primaryCommand });
  const peer = await runner.startServer(scratch, 'peer', { site, command: [binary] });
  let tokens;
  const guarded = target === 'windows' ? null : await runner.startServer(scratch, 'guarded', {
    site,
    command: [binary],
    prepare: (dir) => (tokens = runner.mintTokens(dir, kTokenRequest)),
    env: { QUILLBOX_AUTH_KEYS: 'keys.json' },
  });
  console.log(`e2e: chromium ${chromium}, ${target} primary ${primary.url}${words.length ? ` (${words.join(' ')})` : ''}, ` +
              `peer ${peer.url}, guarded ${guarded?.url ?? 'none'}, scratch ${scratch}`);

  const config = { target, chromium, artifacts, scratch, primary, peer, guarded, tokens };
  const status = await runner.runTests({
    cwd: here,
    files: kTestFiles,
    config,
    perTestTimeoutMs: kPerTestTimeoutMs,
    timeLimitMs: kTimeLimitMs,
  });

  runner.keepLogs(scratch, artifacts, guarded ? ['primary', 'peer', 'guarded'] : ['primary', 'peer']);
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

runner.run(main);
