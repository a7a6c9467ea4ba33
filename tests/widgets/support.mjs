// What the widget tests share besides the demo tests' helpers: the test pages' addresses, files
// on disk to pick, and the page's list of outcomes.
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export const MiB = 1024 * 1024;

// The page of one widget, calling api ('' for its own origin), with a token in the fragment.
export function pageUrl(pageServer, widget, { api = '', user = 'erin', session, prop = '', token = '', pauseAt } = {}) {
  const query = new URLSearchParams({ user, session, prop });
  if (api) query.set('api', api);
  if (pauseAt !== undefined) query.set('pauseAt', String(pauseAt));
  return `${pageServer.url}/widgets/${widget}.html?${query}${token ? `#token=${token}` : ''}`;
}

// Files of random bytes in their own folder, so each can be picked by path under its own name
// (a path keeps its modification time across page loads, which a resumable upload's
// fingerprint includes). [{ name, path, size, sha256 }]
export function makeFiles(scratch, label, specs) {
  const dir = join(scratch, 'files', label);
  mkdirSync(dir, { recursive: true });
  return specs.map(([name, size]) => {
    const bytes = randomBytes(size);
    const path = join(dir, name);
    writeFileSync(path, bytes);
    return { name, path, size, sha256: createHash('sha256').update(bytes).digest('hex') };
  });
}

// The page's outcomes, one [file, state, text] per line of #results.
export const outcomes = (page) =>
  page.$$eval('#results li', (items) => items.map((item) => [item.dataset.file, item.dataset.state, item.textContent]));

// Requests the page sent with that method to a path ending in suffix (preflights are not among
// them: the browser sends those itself).
export function countRequests(page, method, suffix) {
  const seen = { count: 0 };
  const count = (request) => {
    if (request.method() === method && new URL(request.url()).pathname.endsWith(suffix)) seen.count++;
  };
  page.on('request', count);
  seen.stop = () => page.off('request', count);
  return seen;
}
