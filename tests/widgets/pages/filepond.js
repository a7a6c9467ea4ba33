// FilePond: one request per file, under the field name the pond is given.
import * as FilePond from 'filepond';
import 'filepond/dist/filepond.min.css';
import { api, authHeaders, folder, report } from './page.js';

// recipe: filepond
const pond = FilePond.create(document.querySelector('#files'), {
  name: 'documents', // the files' field: quillbox takes them from no other
  allowMultiple: true,
  server: {
    url: api,
    process: {
      url: '/upload',
      method: 'POST',
      headers: authHeaders, // { Authorization: `Bearer ${token}` } when quillbox checks tokens
      // FilePond sends only the file (and a JSON text part under the same name, which quillbox
      // passes over): the folder's fields go into each request's form here.
      ondata(form) {
        for (const [name, value] of Object.entries(folder)) form.append(name, value);
        return form;
      },
      onload: (reply) => JSON.parse(reply).files[0], // the stored, sanitised name
      onerror: (body) => body, // quillbox's text becomes the error's body ...
    },
    revert: null, // nothing to undo on the server when a file is removed from the pond
  },
  labelFileProcessingError: (error) => error.body, // ... which the pond shows
  onprocessfile: (error, item) =>
    error ? report(item.filename, 'failed', error.body) : report(item.filename, 'stored', 'Stored'),
});
// end recipe
// Not part of the recipe: by default the pond holds each upload for at least 750 ms so that
// its progress looks smooth, which the tests need not wait for.
pond.setOptions({ allowMinimumUploadDuration: false });
