// Each widget on each kind of page: served by quillbox itself and by another origin, against an
// instance without access control and one that checks bearer tokens. Each case stores files
// and reads the same bytes back, lists, deletes, and shows quillbox's own text for refusals.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { e2eConfig, eventually, launchBrowser, openPage } from '../e2e/support.mjs';
import { countRequests, makeFiles, MiB, outcomes, pageUrl } from './support.mjs';

const config = e2eConfig();
const { open, guarded, peer, tokens } = config;

// input: what a user picks files with; multipart: one POST /upload per request, where a file
// over the body limit is refused with 413; perRequest: files in one request (all of them: 0).
const kWidgets = [
  { widget: 'uppy-xhr', input: '#files', multipart: true, perRequest: 0,
    files: [['a.txt', 1200], ['b.bin', 300_000], ['c.pdf', 70_000]] },
  { widget: 'filepond', input: '.filepond--browser', multipart: true, perRequest: 1,
    files: [['a.txt', 900], ['b.bin', 250_000]] },
  { widget: 'uppy-tus', input: '#files', files: [['big.bin', 9 * MiB + 123], ['small.txt', 40]] },
  { widget: 'tus-client', input: '#files', files: [['big.bin', 9 * MiB + 77]] },
];

// Where the page comes from and which instance it calls.
const kPlaces = [
  { origin: 'same', access: 'off', pages: open, server: open },
  { origin: 'same', access: 'on', pages: guarded, server: guarded },
  { origin: 'cross', access: 'off', pages: peer, server: open },
  { origin: 'cross', access: 'on', pages: peer, server: guarded },
];

let browser;
before(async () => {
  browser = await launchBrowser(config);
});
after(() => browser?.close());

for (const { widget, input, multipart, perRequest, files: specs } of kWidgets) {
  for (const { origin, access, pages, server } of kPlaces) {
    test(`${widget}, ${origin} origin, access control ${access}`, async (t) => {
      const guardedCase = access === 'on';
      const label = `${widget}-${origin}-${access}`;
      // A property folder where tokens are checked, the session's own folder where not.
      const where = { api: origin === 'cross' ? server.url : '', session: label, prop: guardedCase ? 'p1' : '' };
      const token = guardedCase ? tokens.erin : '';
      const page = await openPage(browser);
      t.after(() => page.close());

      await t.test('stores, reads back, lists and deletes', async () => {
        const files = makeFiles(config.scratch, label, specs);
        const uploads = countRequests(page, 'POST', '/upload');
        await page.goto(pageUrl(pages, widget, { ...where, token }));
        await page.setInputFiles(input, files.map((file) => file.path));
        const stored = files.map((file) => [file.name, 'stored', 'Stored']);
        await eventually(async () => (await outcomes(page)).sort(), stored.sort(), 'every file stored', 30_000);
        uploads.stop();
        if (multipart) assert.equal(uploads.count, perRequest === 0 ? 1 : files.length, 'requests sent');

        for (const [index, file] of files.entries()) {
          const method = index % 2 === 0 ? 'POST' : 'GET';
          const read = await page.evaluate(([name, how]) => window.quillbox.download(name, how), [file.name, method]);
          assert.equal(read.sha256, file.sha256, `${file.name} read back by ${method}`);
          assert.equal(read.disposition, `attachment; filename="${file.name}"`, 'the file name is readable');
        }
        const names = files.map((file) => file.name).sort();
        assert.deepEqual((await page.evaluate(() => window.quillbox.list())).sort(), names);
        const [first] = names;
        const removed = await page.evaluate((name) => window.quillbox.remove(name), first);
        assert.deepEqual(removed, { deleted: true, file: first, ok: true });
        assert.deepEqual((await page.evaluate(() => window.quillbox.list())).sort(), names.slice(1));
      });

      // Each refusal: the page's address, the file picked, and quillbox's text as shown.
      const [small] = makeFiles(config.scratch, `${label}-refused`, [['refused.txt', 64]]);
      const refusals = [
        ['400, a missing field', { ...where, session: '', token }, small, 'missing form field: session'],
      ];
      if (guardedCase) {
        refusals.push(['401, no token', where, small, 'a bearer token is required']);
        refusals.push(['401, an expired token', { ...where, token: tokens.expired }, small, 'invalid token: expired']);
        refusals.push(['403, a read-only token writing', { ...where, token: tokens.erinReadOnly }, small,
                       "the token's scope does not allow attachments:write"]);
      }
      if (multipart) {
        const [tooLarge] = makeFiles(config.scratch, `${label}-large`, [['large.bin', 5 * MiB]]);
        refusals.push(['413, a file over the body limit', { ...where, token }, tooLarge, 'Request Entity Too Large']);
      }
      for (const [name, address, file, text] of refusals) {
        await t.test(name, async () => {
          await page.goto('about:blank'); // a new fragment alone would not load the page again
          await page.goto(pageUrl(pages, widget, address));
          const sent = countRequests(page, 'POST', multipart ? '/upload' : '/tus/');
          await page.setInputFiles(input, [file.path]);
          await eventually(() => outcomes(page), [[file.name, 'failed', text]], 'the refusal shown', 15_000);
          sent.stop();
          assert.equal(sent.count, 1, 'a refusal is not retried');
          if (widget === 'filepond') {
            // The pond's own status line shows it too.
            assert.equal(await page.textContent('.filepond--file-status-main'), text);
          }
        });
      }
      assert.deepEqual(page.scriptErrors, []);
    });
  }
}
