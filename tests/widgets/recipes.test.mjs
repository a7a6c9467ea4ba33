// The recipes in docs/front-ends.md are the code the test pages run: each code block after a
// "<!-- recipe: NAME -->" line equals the lines between "// recipe: NAME" and "// end recipe"
// in one of pages/*.js, indentation aside.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const doc = readFileSync(join(here, '..', '..', 'docs', 'front-ends.md'), 'utf8');

function dedent(lines) {
  const indent = Math.min(...lines.filter((line) => line.trim()).map((line) => line.match(/^ */)[0].length));
  return lines.map((line) => line.slice(indent)).join('\n');
}

const inPages = new Map();
for (const name of readdirSync(join(here, 'pages')).filter((file) => file.endsWith('.js'))) {
  const text = readFileSync(join(here, 'pages', name), 'utf8');
  for (const [, recipe, body] of text.matchAll(/^ *\/\/ recipe: (\S+)\n([\s\S]*?)^ *\/\/ end recipe$/gm)) {
    inPages.set(recipe, dedent(body.replace(/\n$/, '').split('\n')));
  }
}
const inDoc = new Map(
  [...doc.matchAll(/^<!-- recipe: (\S+) -->\n```js\n([\s\S]*?)\n```$/gm)].map(([, recipe, body]) => [recipe, body]),
);

test('every recipe of the pages is in the doc, as the pages run it', () => {
  const marked = [...inPages.keys()].sort();
  assert.deepEqual(marked, ['filepond', 'tus-client', 'uppy-tus', 'uppy-xhr'], 'the pages mark their recipes');
  assert.deepEqual([...inDoc.keys()].sort(), [...inPages.keys()].sort());
  for (const [recipe, code] of inPages) assert.equal(inDoc.get(recipe), code, `recipe ${recipe}`);
});
