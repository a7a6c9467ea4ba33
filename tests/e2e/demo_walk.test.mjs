// The whole walk through the demo, as a user of each kind of server takes it: open a folder,
// upload small files in one request and a 6 MiB file as a resumable upload, list, download and
// delete, with no error shown at any moment. Against the Linux program from another origin
// (the page served by the peer), and, in the Windows run (run.mjs), against the Windows program
// from its own origin and from another one. The Windows program has no property folders: the
// page finds that out with one question and leaves out the property field and card. So does
// the Linux program's page when that question gets the entry page, as from the Windows program.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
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
const windows = config.target === 'windows';
const acrossOrigins = `${peer.url}/?api=${encodeURIComponent(primary.url)}`;

// Over the 4 MiB body limit: two chunks of the resumable upload.
const kLarge = randomBytes(6 * 1024 * 1024);
const kSmall = [
  { name: 'memo.txt', mimeType: 'text/plain', buffer: Buffer.from('a small memo\n') },
  { name: 'table.csv', mimeType: 'text/csv', buffer: Buffer.from('a,b\n1,2\n') },
];

// Every text the page shows as an error, whenever it shows one, however briefly: the status
// line and the failed transfers, seen by an observer in the page from its first moment.
function recordShownErrors() {
  globalThis.shownErrors = [];
  const look = () => {
    const message = document.getElementById('message');
    if (message && !message.hidden && message.classList.contains('error')) shownErrors.push(message.textContent);
    for (const item of document.querySelectorAll('#transfers .failed')) shownErrors.push(item.textContent);
  };
  document.addEventListener('DOMContentLoaded', () => {
    look();
    new MutationObserver(look).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
    });
  });
}

const kCases = windows
  ? [
      { name: 'the Windows program, same origin', pageUrl: `${primary.url}/`, propertyLevel: false },
      { name: 'the Windows program, from another origin', pageUrl: acrossOrigins, propertyLevel: false },
    ]
  : [
      { name: 'from another origin', pageUrl: acrossOrigins, propertyLevel: true },
      // The Windows program's answer to the question, given by the Linux one's page.
      {
        name: 'a server that answers the listing by property with the entry page',
        pageUrl: `${primary.url}/`,
        propertyLevel: false,
        entryPageForListing: true,
      },
    ];

let browser;
before(async () => {
  browser = await launchBrowser(config);
});
after(() => browser?.close());

for (const [index, { name, pageUrl, propertyLevel, entryPageForListing }] of kCases.entries()) {
  test(`demo walk: ${name}`, async () => {
    const user = 'walker';
    const session = `w-${index}`;
    const folderDir = join(primary.dir, 'docs', user, session);
    const page = await openPage(browser);
    await page.addInitScript(recordShownErrors);
    const asked = [];
    const tus = [];
    page.on('request', (request) => {
      const path = new URL(request.url()).pathname;
      if (request.method() === 'OPTIONS') return;
      if (path === '/loadattachmentslist') asked.push(request.postData());
      if (path.startsWith('/tus')) tus.push(request.method());
    });
    if (entryPageForListing) {
      const entryPage = readFileSync(join(primary.dir, 'static', 'index.html'));
      await page.route('**/loadattachmentslist', (route) =>
        route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: entryPage }),
      );
    }

    await page.goto(pageUrl);
    const shown = async () => [await page.isVisible('#prop-field'), await page.isVisible('#prop-card')];
    await eventually(shown, [propertyLevel, propertyLevel], 'the property field and card');

    await page.fill('#user', user);
    await page.fill('#session', session);
    await page.click('button[type=submit]');
    await eventually(() => page.textContent('#folder-files'), 'No files yet.');

    await page.setInputFiles('#file-input', kSmall);
    await eventually(() => page.textContent('#transfers li .status'), 'Stored as memo.txt, table.csv');
    assert.deepEqual(tus, [], 'small files go in one request');
    // The blank goes from the stored name, which the page learns from the last reply's
    // Upload-Stored-Name (a header a page of another origin reads only when it is exposed).
    await page.setInputFiles('#file-input', [
      { name: ' scan.bin', mimeType: 'application/octet-stream', buffer: kLarge },
    ]);
    await eventually(() => page.textContent('#transfers li .status'), 'Stored as scan.bin', 'resumable upload', 30_000);
    assert.deepEqual(tus, ['POST', 'PATCH', 'PATCH'], 'the large file went as a resumable upload');
    await eventually(() => listedNames(page, '#folder-files'), ['memo.txt', 'scan.bin', 'table.csv']);
    for (const { name, buffer } of kSmall) assert.deepEqual(readFileSync(join(folderDir, name)), buffer);
    assert.ok(readFileSync(join(folderDir, 'scan.bin')).equals(kLarge), 'the stored large file equals the one sent');

    assert.deepEqual(await savedFromLink(page, 'memo.txt'), kSmall[0].buffer);
    assert.ok((await savedFromLink(page, 'scan.bin')).equals(kLarge), 'the large file comes back whole');

    for (const gone of ['memo.txt', 'scan.bin']) {
      await page.click(`role=button[name="Delete ${gone}"]`);
      await eventually(() => page.textContent('#message'), `Deleted ${gone}.`);
      assert.equal(existsSync(join(folderDir, gone)), false);
    }
    await eventually(() => listedNames(page, '#folder-files'), ['table.csv']);
    if (propertyLevel) assert.equal(await page.textContent('#prop-folders'), 'None yet: upload with a property to make one.');

    // One question (it names no folder) for the whole visit, and no listing by property where
    // there is none.
    assert.equal(asked.filter((body) => body === '{}').length, 1, 'asked once');
    if (!propertyLevel) assert.equal(asked.length, 1, 'no listing by property');
    assert.deepEqual(await page.evaluate(() => shownErrors), [], 'no error was shown');
    assert.deepEqual(page.scriptErrors, []);
    await page.close();
  });
}
