// A page of another origin calling quillbox with fetch reads the status and the text of a reply
// of every class, those the server writes before any route runs included, and the headers a
// front end needs: Content-Disposition and Content-Range of a download, WWW-Authenticate of a
// refusal, Location and Upload-Offset of resumable uploads.
// Not provoked here: the 400 for an unreadable head (a browser sends none).
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { e2eConfig, launchBrowser, openPage, requestLog } from '../e2e/support.mjs';
import { MiB } from './support.mjs';

const config = e2eConfig();
const { open, guarded, peer, small, tokens } = config;
const kText = 'stored for the status checks\n';
const kChunkType = 'application/offset+octet-stream';

let browser;
let page;
before(async () => {
  browser = await launchBrowser(config);
  page = await openPage(browser);
  await page.goto(`${peer.url}/widgets/plain.html`);
  // A file to download, and a file where a session folder should be, which no upload can pass.
  const folder = join(open.dir, 'docs', 'erin', 'classes');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'note.txt'), kText);
  writeFileSync(join(open.dir, 'docs', 'erin', 'blocked'), 'a file, not a folder\n');
});
after(() => browser?.close());

// One fetch from the page: { url, method, headers, body | json | form: { fields, fileSize }, read: [header] }
// -> { status, text, headers: { name: value or null } }
const probe = (request) =>
  page.evaluate(async ({ url, method = 'GET', headers = {}, body: raw, json, form, read = [] }) => {
    let body = raw;
    if (json) {
      body = JSON.stringify(json);
      headers = { 'Content-Type': 'application/json', ...headers };
    } else if (form) {
      body = new FormData();
      for (const [name, value] of Object.entries(form.fields)) body.append(name, value);
      body.append('documents', new Blob([new Uint8Array(form.fileSize)]), 'file.bin');
    }
    const response = await fetch(url, { method, headers, body });
    const text = await response.text();
    const named = Object.fromEntries(read.map((name) => [name, response.headers.get(name)]));
    return { status: response.status, text, headers: named };
  }, request);

const download = `${open.url}/downloadattachment?id=erin&session=classes&filename=note.txt`;
const tusMetadata = (fields) =>
  Object.entries(fields).map(([key, value]) => `${key} ${Buffer.from(value).toString('base64')}`).join(',');
const kCases = [
  ['200 health', { url: `${open.url}/health` }, { status: 200, text: 'ok' }],
  ['200 download with its file name', { url: download, read: ['Content-Disposition'] },
   { status: 200, text: kText, headers: { 'Content-Disposition': 'attachment; filename="note.txt"' } }],
  ['206 part of a download', { url: download, headers: { Range: 'bytes=0-5' }, read: ['Content-Range'] },
   { status: 206, text: kText.slice(0, 6), headers: { 'Content-Range': `bytes 0-5/${kText.length}` } }],
  ['400 missing field', { url: `${open.url}/loadattachments`, method: 'POST', json: { id: 'erin', prop: '' } },
   { status: 400, text: 'missing field: session' }],
  ['401 no token',
   { url: `${guarded.url}/loadattachments`, method: 'POST', json: { id: 'erin', session: 's' }, read: ['WWW-Authenticate'] },
   { status: 401, text: 'a bearer token is required', headers: { 'WWW-Authenticate': 'Bearer realm="quillbox"' } }],
  ['403 read-only token deleting',
   { url: `${guarded.url}/deleteattachment`, method: 'POST', json: { id: 'erin', session: 's', filename: 'a.txt' },
     headers: { Authorization: `Bearer ${tokens.erinReadOnly}` }, read: ['WWW-Authenticate'] },
   { status: 403, text: "the token's scope does not allow attachments:write",
     headers: { 'WWW-Authenticate': 'Bearer realm="quillbox", error="insufficient_scope"' } }],
  ['404 missing file', { url: `${open.url}/downloadattachment?id=erin&session=classes&filename=gone.txt` },
   { status: 404, text: 'file not found' }],
  // Written by the server before any route runs:
  ['413 body over the limit',
   { url: `${open.url}/upload`, method: 'POST', form: { fields: { user: 'erin', session: 'big' }, fileSize: 5 * MiB } },
   { status: 413, text: 'Request Entity Too Large' }],
  // Chromium sends Authorization before Origin, so with a 5 KB token the Origin lies past the
  // head's limit: the server reads on to the end of the head to find it.
  ['431 head over the limit', { url: `${open.url}/health`, headers: { Authorization: `Bearer ${'x'.repeat(5000)}` } },
   { status: 431, text: 'Request Header Fields Too Large' }],
  // small's docs are on a disk of 16 MiB.
  ['507 upload larger than the free space',
   { url: `${small.url}/tus/`, method: 'POST',
     headers: { 'Tus-Resumable': '1.0.0', 'Upload-Length': String(64 * MiB),
                'Upload-Metadata': tusMetadata({ user: 'erin', session: 'full', filename: 'huge.bin' }) } },
   { status: 507, text: 'not enough disk space for the upload' }, { skip: small.why }],
  ['500 folder cannot be made',
   { url: `${open.url}/upload`, method: 'POST', form: { fields: { user: 'erin', session: 'blocked' }, fileSize: 10 } },
   { status: 500, text: 'cannot create upload directory' }],
];

test('every status class from another origin', async (t) => {
  for (const [name, request, expected, options = {}] of kCases) {
    await t.test(name, options, async () => {
      const reply = await probe(request);
      assert.deepEqual(reply, { headers: {}, ...expected });
    });
  }
});

test('304: the browser revalidates a download and the page reads the kept reply', async () => {
  const notModified = () =>
    requestLog(open).filter((line) => line.status === 304 && line.path === '/downloadattachment').length;
  const before = notModified();
  const first = await probe({ url: `${download}&again=1` });
  const second = await probe({ url: `${download}&again=1` });
  assert.deepEqual([first, second].map((reply) => [reply.status, reply.text]), [[200, kText], [200, kText]]);
  assert.equal(notModified(), before + 1, 'the server answered the second request with 304');
});

test('resumable upload: Location and Upload-Offset are readable', async () => {
  const tus = { 'Tus-Resumable': '1.0.0' };
  const metadata = tusMetadata({ user: 'erin', session: 'classes', filename: 'tus.txt' });
  const created = await probe({
    url: `${open.url}/tus/`, method: 'POST', headers: { ...tus, 'Upload-Length': '12', 'Upload-Metadata': metadata },
    read: ['Location', 'Upload-Offset', 'Tus-Resumable'],
  });
  assert.equal(created.status, 201);
  assert.match(created.headers.Location, /^\/tus\/erin\/classes\/[0-9a-f]+$/);
  assert.deepEqual([created.headers['Upload-Offset'], created.headers['Tus-Resumable']], ['0', '1.0.0']);
  const location = `${open.url}${created.headers.Location}`;

  const chunk = (offset, text) => probe({
    url: location, method: 'PATCH', body: text,
    headers: { ...tus, 'Upload-Offset': String(offset), 'Content-Type': kChunkType },
    read: ['Upload-Offset'],
  });
  const first = await chunk(0, 'twelve');
  assert.deepEqual([first.status, first.headers['Upload-Offset']], [204, '6']);
  const asked = await probe({ url: location, method: 'HEAD', headers: tus, read: ['Upload-Offset', 'Upload-Length'] });
  assert.deepEqual(asked, { status: 200, text: '', headers: { 'Upload-Offset': '6', 'Upload-Length': '12' } });
  const last = await chunk(6, ' bytes');
  assert.deepEqual([last.status, last.headers['Upload-Offset']], [204, '12']);
  const stored = await probe({ url: `${open.url}/downloadattachment?id=erin&session=classes&filename=tus.txt` });
  assert.deepEqual([stored.status, stored.text], [200, 'twelve bytes']);

  // Without Tus-Resumable.
  const refused = await probe({
    url: location,
    method: 'PATCH',
    body: 'x',
    headers: { 'Upload-Offset': '0', 'Content-Type': kChunkType },
    read: ['Tus-Version'],
  });
  assert.deepEqual([refused.status, refused.headers['Tus-Version']], [412, '1.0.0']);
});
