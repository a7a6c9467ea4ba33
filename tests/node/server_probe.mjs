// What the Node test runners need to start a service of their own: a free port, and whether a
// service there answers its health check.
import { createServer } from 'node:net';

export function freePort() {
  return new Promise((done, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '0.0.0.0', () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
}

// url: the service's base address, such as http://127.0.0.1:8082
export async function answersHealth(url) {
  try {
    const response = await fetch(`${url}/health`);
    return response.ok && (await response.text()) === 'ok';
  } catch {
    return false;
  }
}
