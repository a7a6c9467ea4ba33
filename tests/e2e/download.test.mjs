// Downloads from the demo page, served by quillbox itself and from another
// origin: the file links give back the uploaded bytes, an uploaded HTML file
// is saved instead of shown, and images preview inline.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  e2eConfig,
  eventually,
  launchBrowser,
  listedNames,
  openPage,
  savedFromLink,
} from './support.mjs';

const config = e2eConfig();
const { primary, peer } = config;

// Every byte value, so that no step may treat the file as text.
const kBinary = Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7) % 256));
// A page whose script, should it ever run, leaves its mark on the opener's storage.
const kHtml = Buffer.from('<!doctype html><script>localStorage.setItem("ran", "yes")</script><p>uploaded page</p>\n');
// A 2 x 1 pixel PNG.
const kPng = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGP4z8AAQv8BD/kD/YURmXYAAAAASUVORK5CYII=',
  'base64',
);

const kFiles = [
  { name: 'bytes.bin', mimeType: 'application/octet-stream', buffer: kBinary },
  { name: 'page.html', mimeType: 'text/html', buffer: kHtml },
  { name: 'dot.png', mimeType: 'image/png', buffer: kPng },
];

let browser;
before(async () => {
  browser = await launchBrowser(config);
});
after(() => browser?.close());

async function roundTrip(pageUrl, session) {
  const page = await openPage(browser);
  await page.goto(pageUrl);
  await page.fill('#user', 'dana');
  await page.fill('#session', session);
  await page.setInputFiles('#file-input', kFiles);
  await eventually(() => page.textContent('#transfers li .status'), 'Stored as bytes.bin, page.html, dot.png');
  await eventually(() => listedNames(page, '#folder-files'), ['bytes.bin', 'dot.png', 'page.html']);
  const before = page.url();
  const pages = browser.pages().length;

  assert.deepEqual(await savedFromLink(page, 'bytes.bin'), kBinary);
  const html = await savedFromLink(page, 'page.html');
  assert.deepEqual(html, kHtml);
  // Saved, not shown: the page stayed where it was and no script of the file ran.
  assert.equal(page.url(), before);
  assert.equal(browser.pages().length, pages);
  assert.equal(await page.evaluate(() => localStorage.getItem('ran')), null);
  assert.deepEqual(await savedFromLink(page, 'dot.png'), kPng);

  await page.click('role=button[name="Preview dot.png"]');
  await eventually(
    () => page.locator('#folder-files .preview img').evaluate((image) => image.complete && image.naturalWidth),
    2,
    'the preview shows the image',
  );

  // The POST form, as a front end fetches a file into a blob.
  const bytes = await page.evaluate(async (session) => {
    const { createApi } = await import('/api.js');
    const base = new URLSearchParams(location.search).get('api') ?? '';
    const blob = await createApi(base).downloadBlob({ user: 'dana', session, prop: '' }, 'bytes.bin');
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }, session);
  assert.deepEqual(Buffer.from(bytes), kBinary);

  assert.deepEqual(page.scriptErrors, []);
  await page.close();
}

test('downloads from the page quillbox serves', async () => {
  await roundTrip(primary.url + '/', 'same-origin');
});

test('downloads from a page on another origin', async () => {
  await roundTrip(`${peer.url}/?api=${encodeURIComponent(primary.url)}`, 'cross-origin');
});
