// Uppy's XHRUpload plugin: all picked files in one multipart request.
import Uppy from '@uppy/core';
import XHRUpload from '@uppy/xhr-upload';
import { api, authHeaders, folder, onFilesPicked, report } from './page.js';

// recipe: uppy-xhr
const uppy = new Uppy({ meta: { user: folder.user, session: folder.session, prop: folder.prop } });
uppy.use(XHRUpload, {
  endpoint: `${api}/upload`,
  bundle: true, // several files in one request
  fieldName: 'documents', // the files' field: quillbox takes them from no other
  allowedMetaFields: ['user', 'session', 'prop'], // sent as form fields
  headers: authHeaders, // { Authorization: `Bearer ${token}` } when quillbox checks tokens
  // By default every reply that is not a 2xx is retried, and then reported as a network error.
  // Retry only when no reply came or the server failed, and carry quillbox's text to the user.
  shouldRetry: (xhr) => xhr.status === 0 || xhr.status >= 500,
  onAfterResponse(xhr) {
    if (xhr.status >= 400) throw new Error(xhr.responseText || `HTTP ${xhr.status}`);
  },
});
uppy.on('upload-error', (file, error) => report(file.name, 'failed', error.message));
// end recipe
uppy.on('upload-success', (file) => report(file.name, 'stored', 'Stored'));

onFilesPicked(async (files) => {
  for (const file of files) uppy.addFile({ name: file.name, type: file.type, data: file });
  await uppy.upload().catch(() => {}); // each file's failure is reported by upload-error
  uppy.clear();
});
