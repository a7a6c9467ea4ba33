// What the browser-test runners share: reading their arguments, finding Chromium (or skipping),
// installing their npm packages, starting quillbox instances in fresh working directories,
// minting tokens, and running their node:test files under a time limit. Each runner keeps its
// own servers, pages and test files.
import { spawn, spawnSync } from 'node:child_process';
import {
  accessSync,
  constants,
  copyFileSync,
  cpSync,
  existsSync,
  mkdirSync,
  openSync,
  readFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withLock } from './install_lock.mjs';
import { answersHealth, freePort } from './server_probe.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// CI requires every test to run (see tests/support/required_tests.hpp).
export const allTestsRequired = () => process.env.QUILLBOX_REQUIRE_ALL_TESTS === '1';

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

// One runner's servers and test run. name prefixes its messages; serverStartMs is how long a
// started server may take to answer /health before it is tried again on another port.
// Whatever it started is killed when the process exits, however early.
export function browserRunner(name, { serverStartMs = 10_000 } = {}) {
  const servers = [];
  let testGroup = null; // process group id of the test run

  function fail(message) {
    console.error(`${name}: ${message}`);
    process.exit(1);
  }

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
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

  // node run.mjs [QUILLBOX_BINARY [ARTIFACT_DIR]] [--flag...]; the binary may also come from
  // QUILLBOX_BINARY, and the artifacts go next to it by default.
  function readArguments(usage, artifactsName) {
    const args = process.argv.slice(2);
    const [binaryArg, artifactsArg] = args.filter((arg) => !arg.startsWith('--'));
    const binaryPath = binaryArg ?? process.env.QUILLBOX_BINARY;
    if (!binaryPath) fail(`usage: ${usage}`);
    const binary = resolve(binaryPath);
    if (!existsSync(binary)) fail(`no quillbox binary at ${binary}`);
    const artifacts = resolve(artifactsArg ?? join(dirname(binary), artifactsName));
    return { binary, artifacts, flags: args.filter((arg) => arg.startsWith('--')) };
  }

  // The browser to drive, or null after printing the "skipped" line ctest looks for.
  function chromiumOrSkip() {
    const chromium = findChromium();
    if (chromium) return chromium;
    const why = 'no chromium on PATH (scripts/install-deps installs it; CHROMIUM=PATH picks one)';
    if (allTestsRequired()) fail(`required but cannot run: ${why}`);
    console.log(`skipped: ${why}`);
    return null;
  }

  // npm ci in folder, once, under a lock, as another build folder may be installing at the same
  // moment. lockName is the folder's own, shared by every runner that installs there.
  async function ensurePackages(folder, packages, lockName) {
    const installed = () => packages.every((pkg) => existsSync(join(folder, 'node_modules', pkg, 'package.json')));
    if (installed()) return;
    await withLock(join(tmpdir(), lockName), async () => {
      if (installed()) return;
      console.log(`${name}: installing ${packages.join(', ')} (npm ci in ${folder})`);
      const npm = spawnSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: folder, stdio: 'inherit' });
      if (npm.status !== 0) fail(`npm ci failed in ${folder}`);
    });
  }

  // A key set and tokens signed by its keys, written into dir, made by another JWT library
  // (Debian's python3-jwt, which only /usr/bin/python3 has). request: { keys, sets, tokens }
  // as tests/support/token_minter.py reads them; returns the tokens by name.
  function mintTokens(dir, request) {
    const minter = spawnSync('/usr/bin/python3', [join(repo, 'tests', 'support', 'token_minter.py')], {
      input: JSON.stringify({ dir, ...request }),
      encoding: 'utf8',
    });
    if (minter.status !== 0) fail(`token_minter.py failed: ${minter.stderr}`);
    return JSON.parse(minter.stdout).tokens;
  }

  // An instance in scratch/<name>, serving a copy of site from ./static, its output in
  // scratch/<name>.log. command: the program and its arguments. prepare(dir) may lay out the
  // working directory first; env is added to the server's environment. Retries on another port
  // when the one picked was taken in the meantime.
  async function startServer(scratch, server, { command, site, prepare = () => {}, env = {} }) {
    const dir = join(scratch, server);
    mkdirSync(dir);
    prepare(dir);
    cpSync(site, join(dir, 'static'), { recursive: true });
    const log = join(scratch, `${server}.log`);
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
      for (let waited = 0; waited < serverStartMs && !exited; waited += 100) {
        if (await answersHealth(url)) {
          servers.push(child);
          return { url, dir, log };
        }
        await sleep(100);
      }
      if (!exited) child.kill('SIGKILL');
    }
    fail(`${server} server did not start; its output:\n${readFileSync(log, 'utf8')}`);
  }

  // Runs the node:test files in cwd with config in QUILLBOX_E2E; past timeLimitMs (below the
  // ctest TIMEOUT, so the servers are always stopped here) the tests and the servers are
  // killed. Stops the servers either way; returns the exit status of the tests.
  async function runTests({ cwd, files, config, perTestTimeoutMs, timeLimitMs }) {
    const tests = spawn(
      process.execPath,
      ['--test', '--test-reporter=tap', `--test-timeout=${perTestTimeoutMs}`, ...files],
      {
        cwd,
        env: { ...process.env, QUILLBOX_E2E: JSON.stringify(config) },
        stdio: 'inherit',
        detached: true, // its own process group, so a time-out stops all of it
      },
    );
    testGroup = tests.pid;
    const timer = setTimeout(() => {
      console.error(`${name}: time limit of ${timeLimitMs / 1000} s reached`);
      stopChildren();
    }, timeLimitMs);
    const status = await new Promise((done) => tests.once('exit', (code) => done(code ?? 1)));
    clearTimeout(timer);
    testGroup = null;
    stopChildren();
    return status;
  }

  function keepLogs(scratch, artifacts, names) {
    for (const server of names) copyFileSync(join(scratch, `${server}.log`), join(artifacts, `${server}.log`));
  }

  // Runs main and exits with the status it returns.
  function run(main) {
    main().then(
      (status) => process.exit(status),
      (error) => fail(error.stack ?? String(error)),
    );
  }

  return { fail, readArguments, chromiumOrSkip, ensurePackages, mintTokens, startServer, runTests, keepLogs, run };
}
