// A 25 MiB file from the demo page: it goes as a resumable upload in 4 MiB chunks,
// and after a reload in the middle, choosing the same file again goes on where it stopped.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { e2eConfig, eventually, launchBrowser, listedNames, openPage } from './support.mjs';

const config = e2eConfig();
const server = config.primary;
const kChunk = 4 * 1024 * 1024;
// A user of its own: the other test files run at the same time on the same server.
const folderDir = join(server.dir, 'docs', 'carol', 's-7');

let browser;
before(async () => {
  browser = await launchBrowser(config);
});
after(() => browser?.close());

test('a large file is sent in chunks and resumes after a reload', async () => {
  const content = randomBytes(25 * 1024 * 1024);
  // A file on disk keeps its modification time, which is part of the client's fingerprint.
  const file = join(config.scratch, 'scan.pdf');
  writeFileSync(file, content);

  const page = await openPage(browser);
  const tusRequests = [];
  page.on('request', (request) => {
    if (!new URL(request.url()).pathname.startsWith('/tus')) return;
    tusRequests.push({ method: request.method(), offset: request.headers()['upload-offset'] });
  });

  // The second chunk is held back, so the reload surely comes in the middle of the upload.
  let patches = 0;
  await page.route('**/tus/**', (route) => {
    if (route.request().method() === 'PATCH' && ++patches === 2) return; // never answered
    return route.continue();
  });
  await page.goto(server.url + '/sessions/carol/s-7');
  await page.setInputFiles('#file-input', file);
  await eventually(() => patches, 2, 'the first chunk is stored and the second one sent', 20_000);
  const progress = page.locator('#transfers li progress').first();
  assert.ok((await progress.evaluate((bar) => bar.value)) > 0, 'the progress bar moved');

  await page.unroute('**/tus/**');
  await page.reload();
  tusRequests.length = 0;
  await page.setInputFiles('#file-input', file);

  const transfer = page.locator('#transfers li').first();
  await eventually(() => transfer.locator('.status').textContent(), 'Stored as scan.pdf (resumed)', 'upload status', 30_000);
  assert.match(await transfer.getAttribute('class'), /\bdone\b/);
  assert.equal(await transfer.locator('progress').evaluate((bar) => bar.value), 1);
  await eventually(() => listedNames(page, '#folder-files'), ['scan.pdf']);

  // After the reload the client asked for the offset and sent only what was missing.
  assert.equal(tusRequests.filter(({ method }) => method === 'POST').length, 0, 'no new upload');
  assert.equal(tusRequests[0]?.method, 'HEAD');
  const offsets = tusRequests.filter(({ method }) => method === 'PATCH').map(({ offset }) => Number(offset));
  assert.ok(offsets.length > 0 && offsets[0] >= kChunk, `resumed at ${offsets[0]}`);
  assert.ok(readFileSync(join(folderDir, 'scan.pdf')).equals(content), 'the stored file equals the one sent');
  assert.deepEqual(
    existsSync(folderDir) ? readdirSync(folderDir).filter((name) => name.startsWith(' ')) : [],
    [],
    'no upload files are left',
  );
  assert.deepEqual(page.scriptErrors, []);
  await page.close();
});

test('small batches still go as one POST /upload', async () => {
  const page = await openPage(browser);
  const paths = [];
  page.on('request', (request) => paths.push(new URL(request.url()).pathname));
  await page.goto(server.url + '/sessions/carol/s-8');
  await page.setInputFiles('#file-input', [
    { name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('a') },
    { name: 'b.txt', mimeType: 'text/plain', buffer: Buffer.from('b') },
  ]);
  const transfer = page.locator('#transfers li').first();
  await eventually(() => transfer.locator('.status').textContent(), 'Stored as a.txt, b.txt', 'upload status');
  assert.ok(paths.includes('/upload'));
  assert.ok(!paths.some((path) => path.startsWith('/tus')));
  assert.ok(!paths.includes('/vendor/tus.min.js'), 'the tus client is loaded only when needed');
  await page.close();
});

// Where the resumable-upload client cannot be had, a large batch fails with a message that says
// why: a client missing from static/ (its address then answers with the entry page, or does not
// load at all) is not a browser that cannot send resumable uploads.
const kMissingClient = /the resumable-upload client, but \/vendor\/tus\.min\.js is missing from static\//;
const kClientCases = [
  {
    name: 'the entry page in place of the client',
    // What the server answers for a file static/ does not have.
    serve: async (route) => route.fulfill({ response: await route.fetch({ url: `${server.url}/vendor/absent.js` }) }),
    expected: kMissingClient,
  },
  { name: 'a client that does not load', serve: (route) => route.abort(), expected: kMissingClient },
  {
    name: 'a client that cannot serve this browser',
    serve: (route) =>
      route.fulfill({
        contentType: 'text/javascript',
        body: 'window.tus = { Upload: function Upload() {}, isSupported: false };',
      }),
    expected: /^this browser cannot send resumable uploads$/,
  },
];
for (const [index, { name, serve, expected }] of kClientCases.entries()) {
  test(`a large batch with ${name} says why it cannot go`, async () => {
    const page = await openPage(browser);
    let served = 0;
    await page.route('**/vendor/tus.min.js', (route) => (served++, serve(route)));
    await page.goto(`${server.url}/sessions/carol/c-${index}`);
    await page.setInputFiles('#file-input', {
      name: 'large.bin',
      mimeType: 'application/octet-stream',
      buffer: Buffer.alloc(kChunk + 1),
    });
    const transfer = page.locator('#transfers li').first();
    await eventually(async () => expected.test(await transfer.locator('.status').textContent()), true, 'upload status');
    assert.match(await transfer.getAttribute('class'), /\bfailed\b/);
    assert.equal(served, 1);
    await page.close();
  });
}
