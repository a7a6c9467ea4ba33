// Shared by the browser tests: the servers that run.mjs started, a Chromium
// launcher and a polling assertion.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

// { chromium, artifacts, scratch, primary: { url, dir, log }, peer: { url, dir, log } }
export function e2eConfig() {
  const text = process.env.QUILLBOX_E2E;
  if (!text) throw new Error('QUILLBOX_E2E is not set: start the tests with run.mjs');
  return JSON.parse(text);
}

// Flags that keep Chromium from reaching out to the network or touching a
// real profile; Playwright adds --no-sandbox itself.
const kChromiumFlags = [
  '--headless',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
];

export async function launchBrowser(config) {
  const profile = mkdtempSync(join(config.scratch, 'profile-'));
  return chromium.launchPersistentContext(profile, {
    executablePath: config.chromium,
    headless: true,
    args: kChromiumFlags,
    viewport: { width: 1000, height: 620 },
    timeout: 30_000,
  });
}

// A page that remembers uncaught script errors, so a test can insist on none.
export async function openPage(context) {
  const page = await context.newPage();
  page.scriptErrors = [];
  page.on('pageerror', (error) => page.scriptErrors.push(error.message));
  page.setDefaultTimeout(10_000);
  return page;
}

// Polls probe() until it deep-equals expected; then fails with the last value.
export async function eventually(probe, expected, message, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  let actual;
  for (;;) {
    actual = await probe();
    if (isDeepEqual(actual, expected) || Date.now() > deadline) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.deepEqual(actual, expected, message);
}

function isDeepEqual(a, b) {
  try {
    assert.deepEqual(a, b);
    return true;
  } catch {
    return false;
  }
}

// Request-log lines of one server, colours off: "time | status | latency | peer | method | path | ...".
export function requestLog(server) {
  return readFileSync(server.log, 'utf8')
    .split('\n')
    .map((line) => line.split(' | ').map((field) => field.trim()))
    .filter((fields) => fields.length >= 6)
    .map(([, status, , , method, path]) => ({ status: Number(status), method, path }));
}

// The names shown in one file list of the demo page.
export const listedNames = (page, selector) => page.locator(`${selector} .name`).allTextContents();

export const fileToUpload = (name, text) => ({
  name,
  mimeType: 'application/octet-stream',
  buffer: Buffer.from(text),
});

// Clicks a stored file's link in the folder's list and returns what the browser saved under the
// same name.
export async function savedFromLink(page, name) {
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.click(`#folder-files a.name >> text="${name}"`),
  ]);
  assert.equal(download.suggestedFilename(), name);
  return readFileSync(await download.path());
}
