// A lock between test runners that install npm packages into a shared folder: another build
// folder may be installing at the same moment. A lock older than five minutes was left by a
// runner that died, and is taken over.
import { mkdirSync, rmSync, statSync } from 'node:fs';

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

export async function withLock(path, work) {
  const deadline = Date.now() + 120_000;
  for (;;) {
    try {
      mkdirSync(path);
      break;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
      let age = 0;
      try {
        age = Date.now() - statSync(path).mtimeMs;
      } catch {}
      if (age > 300_000) rmSync(path, { recursive: true, force: true });
      else if (Date.now() > deadline) throw new Error(`timed out waiting for ${path}`);
      else await sleep(500);
    }
  }
  try {
    return await work();
  } finally {
    rmSync(path, { recursive: true, force: true });
  }
}
