// The demo page against a server that checks bearer tokens: the token comes from the page's
// URL fragment or its field, uploads (plain and resumable) and listings carry it, same origin
// and from another origin, a download link carries it as access_token, and refusals show.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { e2eConfig, eventually, fileToUpload, launchBrowser, listedNames, openPage, requestLog } from './support.mjs';

const config = e2eConfig();
const { guarded, peer, tokens } = config;
const folder = (session) => join(guarded.dir, 'docs', 'erin', session);

let browser;
before(async () => {
  browser = await launchBrowser(config);
});
after(() => browser?.close());

async function openFolder(page, session, user = 'erin') {
  await page.fill('#user', user);
  await page.fill('#session', session);
  await page.click('button[type=submit]');
}

test('same origin: a token from the URL fragment', async () => {
  const page = await openPage(browser);
  const sent = [];
  page.on('request', (request) => sent.push(request.headers().authorization ?? ''));
  await page.goto(`${guarded.url}/sessions/erin/same#access_token=${tokens.erin}`);
  // Taken into the field and out of the address.
  assert.equal(await page.inputValue('#token'), tokens.erin);
  assert.equal(new URL(page.url()).hash, '');

  await page.setInputFiles('#file-input', [fileToUpload('note.txt', 'signed in\n')]);
  await eventually(() => page.textContent('#transfers li .status'), 'Stored as note.txt');
  await eventually(() => listedNames(page, '#folder-files'), ['note.txt']);
  assert.equal(readFileSync(join(folder('same'), 'note.txt'), 'utf8'), 'signed in\n');
  assert.ok(sent.includes(`Bearer ${tokens.erin}`), 'the calls carry the token');

  // A plain link: the token rides along as access_token, and the file comes back.
  const href = await page.getAttribute('#folder-files a.name', 'href');
  assert.equal(new URL(href, guarded.url).searchParams.get('access_token'), tokens.erin);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#folder-files a.name')]);
  assert.equal(readFileSync(await download.path(), 'utf8'), 'signed in\n');

  // A file over the body limit goes as a resumable upload, each request with the token.
  const big = randomBytes(5 * 1024 * 1024);
  await page.setInputFiles('#file-input', [{ name: 'big.bin', mimeType: 'application/octet-stream', buffer: big }]);
  await eventually(() => page.textContent('#transfers li .status'), 'Stored as big.bin', undefined, 30_000);
  assert.deepEqual(readFileSync(join(folder('same'), 'big.bin')), big);
  const tus = requestLog(guarded).filter((line) => line.path.startsWith('/tus'));
  assert.ok(tus.length >= 2 && tus.every((line) => line.status < 300), 'the resumable upload passed the check');
  assert.deepEqual(page.scriptErrors, []);
});

test('refusals are shown in the page', async (t) => {
  const page = await openPage(browser);
  await page.goto(`${guarded.url}/`);

  await t.test('no token', async () => {
    await openFolder(page, 'same');
    await eventually(() => page.textContent('#message'), 'Not signed in or the token is not accepted: a bearer token is required');
  });

  await t.test('another user', async () => {
    await page.fill('#token', tokens.erin);
    await openFolder(page, 'same', 'frank');
    await eventually(() => page.textContent('#message'), 'Not allowed with this token: the token is for another user');
  });

  await t.test('a read-only token uploading', async () => {
    await page.fill('#token', tokens.erinReadOnly);
    await openFolder(page, 'readonly');
    await page.setInputFiles('#file-input', [fileToUpload('no.txt', 'x')]);
    const refusal = "Not allowed with this token: the token's scope does not allow attachments:write";
    await eventually(() => page.textContent('#transfers li .status'), refusal);
    assert.match(await page.getAttribute('#transfers li', 'class'), /\bfailed\b/);
    assert.equal(existsSync(folder('readonly')), false, 'nothing was stored');
  });
  assert.deepEqual(page.scriptErrors, []);
});

test('another origin: a token typed into the field', async () => {
  const page = await openPage(browser);
  await page.goto(`${peer.url}/?api=${encodeURIComponent(guarded.url)}`);
  await page.fill('#token', tokens.erin);
  await openFolder(page, 'cross');
  await page.setInputFiles('#file-input', [fileToUpload('far.txt', 'from afar\n')]);
  await eventually(() => page.textContent('#transfers li .status'), 'Stored as far.txt');
  await eventually(() => listedNames(page, '#folder-files'), ['far.txt']);
  assert.equal(readFileSync(join(folder('cross'), 'far.txt'), 'utf8'), 'from afar\n');
  assert.equal(existsSync(join(peer.dir, 'docs')), false, 'the page origin stored nothing');

  // A refusal across origins is readable too.
  await page.fill('#token', '');
  await openFolder(page, 'cross');
  await eventually(() => page.textContent('#message'), 'Not signed in or the token is not accepted: a bearer token is required');

  // The token never reached the request log.
  assert.equal(readFileSync(guarded.log, 'utf8').includes(tokens.erin.split('.')[2]), false);
  assert.deepEqual(page.scriptErrors, []);
});
