// The demo page served by one quillbox (the peer) calling another one (the
// primary) on a different port, so every call crosses origins.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  e2eConfig,
  eventually,
  fileToUpload,
  launchBrowser,
  listedNames,
  openPage,
  requestLog,
} from './support.mjs';

const config = e2eConfig();
const { primary, peer } = config;
const sessionDir = join(primary.dir, 'docs', 'bob', 'cross');

let browser;
let page;
before(async () => {
  browser = await launchBrowser(config);
  page = await openPage(browser);
  await page.goto(`${peer.url}/?api=${encodeURIComponent(primary.url)}`);
  assert.equal(await page.textContent('#api-base'), primary.url);
});
after(() => browser?.close());

// True when the primary logged preflights for path and answered each with 204.
function answeredPreflights(path) {
  const statuses = requestLog(primary)
    .filter((line) => line.method === 'OPTIONS' && line.path === path)
    .map((line) => line.status);
  return statuses.length > 0 && statuses.every((status) => status === 204);
}

test('upload and list across origins', async () => {
  await page.fill('#user', 'bob');
  await page.fill('#session', 'cross');
  await page.setInputFiles('#file-input', [fileToUpload('hello.txt', 'hello from another origin\n')]);
  await eventually(() => page.textContent('#transfers li .status'), 'Stored as hello.txt');
  // The listings are JSON POSTs, which the browser only sends after a preflight.
  await eventually(() => listedNames(page, '#folder-files'), ['hello.txt']);

  assert.equal(readFileSync(join(sessionDir, 'hello.txt'), 'utf8'), 'hello from another origin\n');
  assert.equal(existsSync(join(peer.dir, 'docs')), false, 'the page origin stored nothing');
  // Chromium may reuse a preflight for a few seconds, so count at least one.
  await eventually(() => answeredPreflights('/loadattachments'), true, 'answered preflight');
});

test('error replies are readable across origins', async (t) => {
  await t.test('upload without a user', async () => {
    await page.fill('#user', '');
    await page.setInputFiles('#file-input', [fileToUpload('orphan.txt', 'x')]);
    await eventually(() => page.textContent('#message'), 'missing form field: user');
    assert.equal(await page.textContent('#transfers li .status'), 'missing form field: user');
    assert.match(await page.getAttribute('#transfers li', 'class'), /\bfailed\b/);
  });

  await t.test('listing without a session', async () => {
    // The page itself does not ask without a session, so this asks directly.
    const reply = await page.evaluate(async (base) => {
      const response = await fetch(base + '/loadattachments', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ id: 'bob', prop: 'p1' }),
      });
      return { status: response.status, text: await response.text() };
    }, primary.url);
    assert.deepEqual(reply, { status: 400, text: 'missing field: session' });
  });
});

test('delete across origins', async () => {
  await page.fill('#user', 'bob');
  await page.fill('#session', 'cross');
  await page.fill('#prop', '');
  await page.click('button[type=submit]');
  await eventually(() => listedNames(page, '#folder-files'), ['hello.txt']);
  await page.click('role=button[name="Delete hello.txt"]');
  await eventually(() => listedNames(page, '#folder-files'), []);
  assert.equal(await page.textContent('#message'), 'Deleted hello.txt.');
  assert.equal(existsSync(join(sessionDir, 'hello.txt')), false);
  await eventually(() => answeredPreflights('/deleteattachment'), true, 'answered preflight');
  assert.deepEqual(page.scriptErrors, []);
});
