// Uppy's Tus plugin: each file as a resumable upload in chunks of at most 4 MiB.
import Uppy from '@uppy/core';
import Tus from '@uppy/tus';
import { api, authHeaders, folder, onFilesPicked, report } from './page.js';

// recipe: uppy-tus
const uppy = new Uppy({ meta: { user: folder.user, session: folder.session, prop: folder.prop } });
uppy.use(Tus, {
  endpoint: `${api}/tus/`,
  chunkSize: 4 * 1024 * 1024, // at most quillbox's body limit: each chunk is one request
  allowedMetaFields: ['user', 'session', 'prop', 'filename'], // the upload's metadata
  headers: authHeaders, // { Authorization: `Bearer ${token}` } when quillbox checks tokens
  retryDelays: [0, 1000, 3000], // 4xx replies other than 409 and 423 are not retried
  removeFingerprintOnSuccess: true,
});
uppy.on('file-added', (file) => uppy.setFileMeta(file.id, { filename: file.name }));
// The refusal's text is in the reply, not in the error's message.
uppy.on('upload-error', (file, error, response) =>
  report(file.name, 'failed', response?.body?.xhr?.responseText || error.message),
);
// end recipe
uppy.on('upload-success', (file) => report(file.name, 'stored', 'Stored'));

onFilesPicked(async (files) => {
  for (const file of files) uppy.addFile({ name: file.name, type: file.type, data: file });
  await uppy.upload().catch(() => {}); // each file's failure is reported by upload-error
  uppy.clear();
});
