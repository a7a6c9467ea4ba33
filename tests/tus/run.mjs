#!/usr/bin/env node
// The tus-js-client package from npm against a built quillbox:
//   node run.mjs QUILLBOX_BINARY
// QUILLBOX_SERVER_COMMAND, when set, starts the service instead (its words separated by blanks,
// for instance "wine /path/to/quillbox.exe"), as in the black-box suite.
// Uploads a 25 MiB file in 4 MiB chunks twice through a TCP relay: once the relay cuts the
// connection in the middle of a chunk, once the service is killed and started again mid-way.
// Both times the client resumes by itself and the stored file must equal the one sent.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withLock } from '../node/install_lock.mjs';
import { answersHealth, freePort } from '../node/server_probe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const kChunkSize = 4 * 1024 * 1024; // the server's body limit: each chunk is one request body
const kFileSize = 25 * 1024 * 1024;
const kTimeLimitMs = 120_000;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const children = new Set();
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
});

function fail(message) {
  console.error(`tus: ${message}`);
  process.exit(1);
}

async function ensureClient() {
  const installed = () => existsSync(join(here, 'node_modules', 'tus-js-client', 'package.json'));
  if (installed()) return;
  await withLock(join(tmpdir(), 'quillbox-tus-npm.lock'), async () => {
    if (installed()) return;
    console.log('tus: installing tus-js-client (npm ci)');
    const npm = spawnSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: here, stdio: 'inherit' });
    if (npm.status !== 0) fail('npm ci failed');
  });
}

function serverCommand(binary) {
  const words = (process.env.QUILLBOX_SERVER_COMMAND ?? '').split(' ').filter(Boolean);
  return words.length > 0 ? words : [binary];
}

// The service in dir on a fresh port; a new one after a kill finds the same store.
async function startServer(binary, dir) {
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const [command, ...args] = serverCommand(binary);
    const child = spawn(command, args, {
      cwd: dir,
      env: { ...process.env, PORT: String(port), NO_COLOR: '1' },
      stdio: 'ignore',
    });
    children.add(child);
    let exited = false;
    child.once('exit', () => {
      exited = true;
      children.delete(child);
    });
    for (let waited = 0; waited < 30_000 && !exited; waited += 50) {
      if (await answersHealth(`http://127.0.0.1:${port}`)) return { port, child };
      await sleep(50);
    }
    child.kill('SIGKILL');
  }
  fail('the server did not start');
}

// A TCP relay in front of the service, so the client keeps one URL while the service behind it
// is replaced, and so a connection can be cut part-way through a request.
function startRelay() {
  // cutAfterBytes: the relay breaks every connection once that many more bytes came from the client.
  const relay = { backendPort: 0, sockets: new Set(), cutAfterBytes: null };
  const server = createServer((client) => {
    const upstream = createConnection(relay.backendPort, '127.0.0.1');
    relay.sockets.add(client);
    relay.sockets.add(upstream);
    client.on('data', (bytes) => {
      if (relay.cutAfterBytes !== null) {
        relay.cutAfterBytes -= bytes.length;
        if (relay.cutAfterBytes < 0) {
          relay.cutAfterBytes = null;
          relay.cut();
          return;
        }
      }
      upstream.write(bytes);
    });
    upstream.on('data', (bytes) => client.write(bytes));
    for (const [a, b] of [
      [client, upstream],
      [upstream, client],
    ]) {
      a.on('error', () => b.destroy());
      a.on('close', () => {
        b.destroy();
        relay.sockets.delete(a);
      });
    }
  });
  relay.cut = () => {
    for (const socket of relay.sockets) socket.destroy();
  };
  relay.close = () => {
    relay.cut();
    server.close();
  };
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done({ relay, port: server.address().port })));
}

function uploadFilesLeft(dir) {
  const folder = join(dir, 'docs', 'alice', 's-42');
  return existsSync(folder) ? readdirSync(folder).filter((name) => name.startsWith(' ')) : [];
}

async function upload(tus, url, content, filename, onChunk) {
  let chunks = 0;
  let retries = 0;
  const storedName = await new Promise((done, reject) => {
    const transfer = new tus.Upload(content, {
      endpoint: `${url}/tus/`,
      chunkSize: kChunkSize,
      retryDelays: [0, 100, 200, 400, 800, 1000, 1000, 1000],
      metadata: { user: 'alice', session: 's-42', filename },
      onShouldRetry: () => {
        retries++;
        return true;
      },
      onChunkComplete: () => onChunk(++chunks),
      onSuccess: (payload) => done(payload.lastResponse.getHeader('Upload-Stored-Name')),
      onError: reject,
    });
    transfer.start();
  });
  return { storedName, retries, chunks };
}

function check(condition, message) {
  if (!condition) fail(message);
  console.log(`ok - ${message}`);
}

async function main() {
  const binaryArg = process.argv[2] ?? process.env.QUILLBOX_BINARY;
  if (!binaryArg || !existsSync(binaryArg)) fail('usage: node run.mjs QUILLBOX_BINARY');
  const binary = resolve(binaryArg);
  const timer = setTimeout(() => fail(`time limit of ${kTimeLimitMs / 1000} s reached`), kTimeLimitMs);
  await ensureClient();
  const tus = await import('tus-js-client');

  const dir = mkdtempSync(join(tmpdir(), 'quillbox-tus-'));
  try {
    let server = await startServer(binary, resolve(dir));
    const { relay, port } = await startRelay();
    relay.backendPort = server.port;
    const url = `http://127.0.0.1:${port}`;

    // 1. The connection breaks half-way through the third chunk.
    const first = randomBytes(kFileSize);
    const cut = await upload(tus, url, first, 'cut.bin', (chunks) => {
      if (chunks === 2) relay.cutAfterBytes = kChunkSize / 2;
    });
    const storedCut = readFileSync(join(dir, 'docs', 'alice', 's-42', 'cut.bin'));
    check(cut.retries >= 1, `a cut connection made the client retry (${cut.retries} retries)`);
    check(storedCut.equals(first), 'after a cut connection the stored file equals the one sent');
    check(cut.storedName === 'cut.bin', 'the last chunk names the stored file');

    // 2. The service is killed after the third chunk and started again; the store stays.
    const second = randomBytes(kFileSize);
    let restarted = null;
    const restart = await upload(tus, url, second, 'restart.bin', (chunks) => {
      if (chunks !== 3) return;
      server.child.kill('SIGKILL');
      relay.cut();
      restarted = startServer(binary, resolve(dir)).then((next) => {
        server = next;
        relay.backendPort = next.port;
      });
    });
    await restarted;
    const storedRestart = readFileSync(join(dir, 'docs', 'alice', 's-42', 'restart.bin'));
    check(restart.retries >= 1, `a restarted service made the client retry (${restart.retries} retries)`);
    check(storedRestart.equals(second), 'after a restart the stored file equals the one sent');
    check(uploadFilesLeft(dir).length === 0, 'no upload files are left in the folder');

    relay.close();
    server.child.kill('SIGKILL');
  } finally {
    clearTimeout(timer);
    rmSync(dir, { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (error) => fail(error?.stack ?? String(error)),
);
