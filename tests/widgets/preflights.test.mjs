// How many preflights a browser sends for a 64 MiB resumable upload in 4 MiB chunks from another
// origin, counted as OPTIONS lines in the request log: with the preflight answer's
// Access-Control-Max-Age, and with that header taken out by a relay (Chromium then keeps an
// answer for 5 seconds). The relay holds each request for a while, as a slow uplink would, so
// that the upload outlasts those 5 seconds.
import assert from 'node:assert/strict';
import { request as httpRequest, createServer } from 'node:http';
import { after, before, test } from 'node:test';

import { e2eConfig, eventually, launchBrowser, openPage, requestLog } from '../e2e/support.mjs';
import { makeFiles, MiB, outcomes, pageUrl } from './support.mjs';

const config = e2eConfig();
const { counted, peer } = config;
const kDelayMs = 700; // per request: 17 requests make about 12 seconds
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// A relay to counted on a port of its own; stripMaxAge drops Access-Control-Max-Age.
function startRelay(stripMaxAge) {
  const backend = new URL(counted.url);
  const relay = createServer(async (incoming, outgoing) => {
    if (incoming.method !== 'OPTIONS') await sleep(kDelayMs);
    const forward = httpRequest(
      {
        host: backend.hostname,
        port: backend.port,
        method: incoming.method,
        path: incoming.url,
        headers: incoming.headers,
      },
      (reply) => {
        const headers = { ...reply.headers };
        if (stripMaxAge) delete headers['access-control-max-age'];
        outgoing.writeHead(reply.statusCode, headers);
        reply.pipe(outgoing);
      },
    );
    forward.on('error', () => outgoing.destroy());
    incoming.pipe(forward);
  });
  return new Promise((done) => relay.listen(0, '127.0.0.1', () => done(relay)));
}

let browser;
const relays = [];
before(async () => {
  browser = await launchBrowser(config);
});
after(async () => {
  await browser?.close();
  for (const relay of relays) relay.close();
});

async function preflightsOfUpload(t, stripMaxAge) {
  const relay = await startRelay(stripMaxAge);
  relays.push(relay);
  const api = `http://127.0.0.1:${relay.address().port}`;
  const session = stripMaxAge ? 'without-max-age' : 'with-max-age';
  const [file] = makeFiles(config.scratch, session, [['big.bin', 64 * MiB]]);
  const page = await openPage(browser);
  const optionsBefore = requestLog(counted).filter((line) => line.method === 'OPTIONS').length;
  const started = Date.now();
  await page.goto(pageUrl(peer, 'tus-client', { api, session }));
  await page.setInputFiles('#files', [file.path]);
  await eventually(() => outcomes(page), [[file.name, 'stored', 'Stored']], 'stored', 60_000);
  const seconds = (Date.now() - started) / 1000;
  const preflights = requestLog(counted).filter((line) => line.method === 'OPTIONS').length - optionsBefore;
  const read = await page.evaluate((name) => window.quillbox.download(name), file.name);
  assert.equal(read.sha256, file.sha256);
  await page.close();
  t.diagnostic(`64 MiB in 4 MiB chunks ${stripMaxAge ? 'without' : 'with'} Access-Control-Max-Age: ` +
               `${preflights} preflights in ${seconds.toFixed(1)} s`);
  return preflights;
}

test('preflights of a 64 MiB upload from another origin', async (t) => {
  const withMaxAge = await preflightsOfUpload(t, false);
  // One for the creation, one for the chunks' location.
  assert.equal(withMaxAge, 2);
  const withoutMaxAge = await preflightsOfUpload(t, true);
  assert.ok(withoutMaxAge > withMaxAge, `without Access-Control-Max-Age: ${withoutMaxAge}`);
});
