// Checks Kubernetes manifests with the API's own schemas and types, as the kubernetes-models
// package carries them (nothing is fetched): each document's kind must be one the API has, and
// the document must pass that kind's schema (types, formats, required fields) and, compiled by
// TypeScript as an object literal of that kind's type, name no field the kind does not have
// (a misspelt "readinessProbe" would otherwise pass the schema, which allows unknown fields).
//
// Usage: node scripts/kubernetes/check.mjs INSTALL_FOLDER MANIFEST...
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [folder, ...manifests] = process.argv.slice(2).map((path) => resolve(path));
const require = createRequire(join(folder, 'package.json'));
const YAML = require('yaml');
const ts = require('typescript');

let faults = 0;
const fault = (message) => {
  console.error(`FAIL: ${message}`);
  faults += 1;
};

const declarations = [];
let count = 0;
for (const manifest of manifests) {
  const documents = YAML.parseAllDocuments(readFileSync(manifest, 'utf8'));
  for (const [index, document] of documents.entries()) {
    const where = `${manifest} (document ${index + 1})`;
    if (document.errors.length > 0) {
      fault(`${where}: ${document.errors[0].message}`);
      continue;
    }
    const object = document.toJS();
    if (object === null) continue;
    const { apiVersion, kind } = object;
    // "apps/v1" -> kubernetes-models/apps/v1/Kind, "v1" -> kubernetes-models/v1/Kind
    const module = `kubernetes-models/${apiVersion}/${kind}`;
    const path = join(folder, 'node_modules', `${module}.js`);
    if (typeof apiVersion !== 'string' || typeof kind !== 'string' || !existsSync(path)) {
      fault(`${where}: no kind ${kind} in ${apiVersion} in the Kubernetes API`);
      continue;
    }
    const Model = (await import(pathToFileURL(path).href))[kind];
    try {
      new Model(object).validate();
    } catch (error) {
      fault(`${where}: ${kind} ${object.metadata?.name}: ${error.message}`);
    }
    // The constructor takes the object without its type fields, which it sets itself.
    const { apiVersion: _version, kind: _kind, ...fields } = object;
    declarations.push(`import { ${kind} as Kind${count} } from "${module}";\n` +
      `// ${where}\nnew Kind${count}(${JSON.stringify(fields, null, 2)});\n`);
    count += 1;
  }
}

// The type check: excess properties of an object literal are errors at any depth.
const source = join(folder, 'manifests.ts');
writeFileSync(source, declarations.join('\n'));
const program = ts.createProgram([source], {
  strict: true, noEmit: true, module: ts.ModuleKind.NodeNext,
  moduleResolution: ts.ModuleResolutionKind.NodeNext, skipLibCheck: true, types: [],
});
for (const diagnostic of ts.getPreEmitDiagnostics(program)) {
  const message = ts.flattenDiagnosticMessageText(diagnostic.messageText, '\n');
  let at = '';
  if (diagnostic.file && diagnostic.start !== undefined) {
    const text = diagnostic.file.text.slice(0, diagnostic.start);
    const comment = text.lastIndexOf('\n// ');
    at = text.slice(comment + 4, text.indexOf('\n', comment + 1)) + ': ';
  }
  fault(`${at}${message}`);
}
if (faults > 0) {
  console.error(`${faults} faults in the Kubernetes manifests`);
  process.exit(1);
}
console.log(`${count} Kubernetes objects match the API's schemas and types: ${manifests.join(' ')}`);
