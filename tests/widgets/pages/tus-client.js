// tus-js-client on its own: resumable uploads that survive an abort and a reload of the page.
import * as tus from 'tus-js-client';
import { api, authHeaders, folder, onFilesPicked, pauseAt, report } from './page.js';

async function send(file) {
  // recipe: tus-client
  const upload = new tus.Upload(file, {
    endpoint: `${api}/tus/`,
    chunkSize: 4 * 1024 * 1024, // at most quillbox's body limit: each chunk is one request
    metadata: { user: folder.user, session: folder.session, prop: folder.prop, filename: file.name },
    headers: authHeaders, // { Authorization: `Bearer ${token}` } when quillbox checks tokens
    retryDelays: [0, 1000, 3000], // 4xx replies other than 409 and 423 are not retried
    removeFingerprintOnSuccess: true, // the location is kept in localStorage until then
    onError: (error) => report(file.name, 'failed', error.originalResponse?.getBody() || error.message),
    onSuccess: () => report(file.name, 'stored', 'Stored'),
  });
  // After a reload, the same file picked again goes on where it stopped.
  const previous = await upload.findPreviousUploads();
  if (previous.length > 0) upload.resumeFromPreviousUpload(previous[0]);
  upload.start();
  // end recipe
  if (previous.length > 0) {
    report(file.name, 'resumed', 'Resumed');
    return;
  }
  // The pause knob, for a fresh upload only. Read when a chunk is done, so it may be set after
  // the start.
  upload.options.onChunkComplete = (chunkSize, bytesAccepted) => {
    if (bytesAccepted < pauseAt || bytesAccepted === file.size) return;
    upload.abort(); // as a pause button does: the stored part stays on the server
    report(file.name, 'paused', `Paused at ${bytesAccepted}`);
  };
}

onFilesPicked((files) => files.forEach(send));
