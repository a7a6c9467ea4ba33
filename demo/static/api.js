// The quillbox endpoints as promises. Each call resolves with the parsed JSON
// reply or rejects with an ApiError whose message is the server's own text.

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.name = 'ApiError';
    this.status = status; // 0 when the server could not be reached
  }
}

// A folder is { user, session, prop }; prop may be empty.
export function createApi(base = '') {
  base = base.replace(/\/+$/, '');
  const where = base || 'the server';

  function parseReply(status, text) {
    if (status < 200 || status > 299) throw new ApiError(status, text || `HTTP ${status}`);
    try {
      return JSON.parse(text);
    } catch {
      throw new ApiError(status, `unexpected reply from ${where}`);
    }
  }

  async function postJson(path, body) {
    let response;
    try {
      response = await fetch(base + path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
    } catch {
      throw new ApiError(0, `cannot reach ${where}`);
    }
    return parseReply(response.status, await response.text());
  }

  return {
    base,

    // -> string[]: the file names of one folder.
    listFolder: ({ user, session, prop }) =>
      postJson('/loadattachments', { id: user, session, prop }),

    // -> { [prop]: string[] }: every property folder of a session.
    listByProperty: ({ user, session }) =>
      postJson('/loadattachmentslist', { id: user, session }),

    // -> { deleted, file, ok }: deleted is false when the file was already gone.
    deleteFile: ({ user, session, prop }, filename) =>
      postJson('/deleteattachment', { id: user, session, prop, filename }),

    // The address of a stored file: a plain link to it downloads the file.
    // inline asks for images, PDFs and plain text to be shown instead; any
    // other type still downloads.
    downloadUrl({ user, session, prop }, filename, { inline = false } = {}) {
      const query = new URLSearchParams({ id: user, session });
      if (prop) query.set('prop', prop);
      query.set('filename', filename);
      if (inline) query.set('inline', '1');
      return `${base}/downloadattachment?${query}`;
    },

    // -> Blob: the bytes of a stored file, for a front end that wants them in
    // script rather than behind a link.
    async downloadBlob({ user, session, prop }, filename) {
      let response;
      try {
        response = await fetch(base + '/downloadattachment', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ id: user, session, prop, filename }),
        });
      } catch {
        throw new ApiError(0, `cannot reach ${where}`);
      }
      if (!response.ok) throw new ApiError(response.status, (await response.text()) || `HTTP ${response.status}`);
      return response.blob();
    },

    // -> { files, ok }: the names the files were stored under. fetch cannot
    // report upload progress, so this one uses XMLHttpRequest.
    upload({ user, session, prop }, files, onProgress = () => {}) {
      const form = new FormData();
      form.append('user', user);
      form.append('session', session);
      if (prop) form.append('prop', prop);
      for (const file of files) form.append('documents', file, file.name);

      return new Promise((resolve, reject) => {
        const xhr = new XMLHttpRequest();
        xhr.open('POST', base + '/upload');
        xhr.upload.addEventListener('progress', (event) => {
          if (event.lengthComputable) onProgress(event.loaded / event.total);
        });
        xhr.addEventListener('load', () => {
          try {
            resolve(parseReply(xhr.status, xhr.responseText));
          } catch (error) {
            reject(error);
          }
        });
        xhr.addEventListener('error', () => reject(new ApiError(0, `cannot reach ${where}`)));
        xhr.send(form);
      });
    },
  };
}
