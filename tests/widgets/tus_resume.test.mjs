// tus-js-client paused part-way, the page reloaded, the same file picked again: the upload goes
// on from the bytes the server holds (its location kept in localStorage under the file's
// fingerprint), and the stored file is the one picked.
import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { e2eConfig, eventually, launchBrowser, openPage } from '../e2e/support.mjs';
import { countRequests, makeFiles, MiB, outcomes, pageUrl } from './support.mjs';

const config = e2eConfig();
const { open, guarded, peer, tokens } = config;
const kChunk = 4 * MiB;

let browser;
before(async () => {
  browser = await launchBrowser(config);
});
after(() => browser?.close());

const kPlaces = [
  { origin: 'same', access: 'off', pages: open, server: open, token: '' },
  { origin: 'cross', access: 'on', pages: peer, server: guarded, token: () => tokens.erin },
];

for (const { origin, access, pages, server, token } of kPlaces) {
  test(`abort, reload and resume, ${origin} origin, access control ${access}`, async () => {
    const session = `resume-${origin}-${access}`;
    const [file] = makeFiles(config.scratch, session, [['movie.bin', 6 * kChunk + 1000]]);
    const address = {
      api: origin === 'cross' ? server.url : '',
      session,
      token: typeof token === 'function' ? token() : token,
    };
    const page = await openPage(browser);
    const creations = countRequests(page, 'POST', '/tus/');
    const chunks = countRequests(page, 'PATCH', '');
    const offsets = countRequests(page, 'HEAD', '');

    await page.goto(pageUrl(pages, 'tus-client', { ...address, pauseAt: 2 * kChunk }));
    await page.setInputFiles('#files', [file.path]);
    await eventually(() => outcomes(page), [[file.name, 'paused', `Paused at ${2 * kChunk}`]]);
    // Two chunks are on the server, in the upload's staging file beside its state.
    const folder = join(server.dir, 'docs', 'erin', session);
    const staged = readdirSync(folder).filter((name) => name.endsWith('.part'));
    assert.equal(staged.length, 1);
    assert.equal(statSync(join(folder, staged[0])).size, 2 * kChunk);

    await page.reload();
    await page.setInputFiles('#files', [file.path]);
    await eventually(() => outcomes(page), [[file.name, 'resumed', 'Resumed'], [file.name, 'stored', 'Stored']],
                     'resumed and stored', 30_000);
    assert.equal(creations.count, 1, 'the upload was created once');
    assert.equal(offsets.count, 1, 'after the reload the client asked for the offset');
    assert.equal(chunks.count, 7, 'no chunk was sent twice');

    const read = await page.evaluate((name) => window.quillbox.download(name), file.name);
    assert.equal(read.sha256, file.sha256);
    assert.deepEqual(readdirSync(folder), [file.name], 'nothing staged is left');
    // Stored: the client forgets the location.
    assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith('tus::'))), []);
    assert.deepEqual(page.scriptErrors, []);
    await page.close();
  });
}
