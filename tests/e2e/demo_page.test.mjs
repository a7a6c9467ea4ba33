// The demo page served by quillbox itself: upload, list, client-side routes,
// delete, and the files on disk behind each step.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { e2eConfig, eventually, fileToUpload, launchBrowser, listedNames, openPage } from './support.mjs';

const config = e2eConfig();
const server = config.primary;
const sessionDir = join(server.dir, 'docs', 'alice', 's-42');
const pathname = (page) => new URL(page.url()).pathname;

let browser;
before(async () => {
  browser = await launchBrowser(config);
});
after(() => browser?.close());

async function waitForTransfer(page, expectedStatus) {
  const transfer = page.locator('#transfers li').first();
  await eventually(() => transfer.locator('.status').textContent(), expectedStatus, 'upload status');
  assert.match(await transfer.getAttribute('class'), /\bdone\b/);
  assert.equal(await transfer.locator('progress').evaluate((bar) => bar.value), 1);
}

test('demo page round trip', async (t) => {
  const page = await openPage(browser);
  await page.goto(server.url + '/');
  await eventually(() => listedNames(page, '#folder-files'), [], 'nothing listed before a folder is chosen');

  await t.test('upload into a property folder', async () => {
    await page.fill('#user', 'alice');
    await page.fill('#session', 's-42');
    await page.fill('#prop', 'receipts');
    await page.setInputFiles('#file-input', [fileToUpload('taxi.pdf', '%PDF-1.4 taxi\n')]);
    await waitForTransfer(page, 'Stored as taxi.pdf');
    assert.equal(pathname(page), '/sessions/alice/s-42/receipts');
    await eventually(() => listedNames(page, '#folder-files'), ['taxi.pdf']);
    assert.equal(readFileSync(join(sessionDir, 'receipts', 'taxi.pdf'), 'utf8'), '%PDF-1.4 taxi\n');
  });

  await t.test('upload two files through the file input', async () => {
    await page.fill('#prop', '');
    await page.setInputFiles('#file-input', [
      fileToUpload('notes.txt', 'first file\n'),
      fileToUpload('trip plan.txt', 'second file\n'),
    ]);
    await waitForTransfer(page, 'Stored as notes.txt, trip plan.txt');
    assert.equal(pathname(page), '/sessions/alice/s-42');
    await eventually(() => listedNames(page, '#folder-files'), ['notes.txt', 'trip plan.txt']);
    await eventually(() => page.locator('#prop-folders h3').allTextContents(), ['receipts']);
    await eventually(() => listedNames(page, '#prop-folders'), ['taxi.pdf']);
    assert.equal(readFileSync(join(sessionDir, 'notes.txt'), 'utf8'), 'first file\n');
    assert.equal(readFileSync(join(sessionDir, 'trip plan.txt'), 'utf8'), 'second file\n');

    await page.locator('#prop').blur(); // no focus ring in the picture
    const screenshot = join(config.artifacts, 'demo.png');
    await page.screenshot({ path: screenshot, fullPage: true, animations: 'disabled' });
  });

  await t.test('a reload on a client-side route gets the page back', async () => {
    const response = await page.reload();
    assert.equal(response.status(), 200);
    assert.match(response.headers()['content-type'], /^text\/html/);
    assert.equal(pathname(page), '/sessions/alice/s-42');
    assert.equal(await page.inputValue('#user'), 'alice');
    assert.equal(await page.inputValue('#session'), 's-42');
    assert.equal(await page.inputValue('#prop'), '');
    await eventually(() => listedNames(page, '#folder-files'), ['notes.txt', 'trip plan.txt']);
  });

  await t.test('a property link and the back button move between folders', async () => {
    await page.click('#prop-folders h3 a');
    assert.equal(pathname(page), '/sessions/alice/s-42/receipts');
    assert.equal(await page.inputValue('#prop'), 'receipts');
    await eventually(() => listedNames(page, '#folder-files'), ['taxi.pdf']);
    await page.goBack();
    assert.equal(pathname(page), '/sessions/alice/s-42');
    await eventually(() => page.inputValue('#prop'), '', 'popstate restores the folder');
    await eventually(() => listedNames(page, '#folder-files'), ['notes.txt', 'trip plan.txt']);
  });

  await t.test('delete one file, then one in a property folder', async () => {
    await page.click('#folder-files >> role=button[name="Delete notes.txt"]');
    await eventually(() => listedNames(page, '#folder-files'), ['trip plan.txt']);
    assert.equal(await page.textContent('#message'), 'Deleted notes.txt.');
    assert.equal(existsSync(join(sessionDir, 'notes.txt')), false);
    assert.equal(existsSync(join(sessionDir, 'trip plan.txt')), true);

    await page.click('#prop-folders >> role=button[name="Delete taxi.pdf"]');
    await eventually(() => listedNames(page, '#prop-folders'), []);
    assert.equal(existsSync(join(sessionDir, 'receipts', 'taxi.pdf')), false);
    // The emptied property folder stays and is still reported.
    await eventually(() => page.locator('#prop-folders h3').allTextContents(), ['receipts']);
  });

  await t.test('files dropped on the drop zone go up in one request', async () => {
    const dataTransfer = await page.evaluateHandle(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['dropped a\n'], 'a.txt'));
      transfer.items.add(new File(['dropped b\n'], 'b.txt'));
      return transfer;
    });
    await page.dispatchEvent('#drop-zone', 'drop', { dataTransfer });
    await waitForTransfer(page, 'Stored as a.txt, b.txt');
    await eventually(() => listedNames(page, '#folder-files'), ['a.txt', 'b.txt', 'trip plan.txt']);
    assert.equal(readFileSync(join(sessionDir, 'b.txt'), 'utf8'), 'dropped b\n');
  });

  assert.deepEqual(page.scriptErrors, []);
});
