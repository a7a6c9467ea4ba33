// The quillbox endpoints as promises. Each call resolves with the parsed JSON
// reply or rejects with an ApiError whose message is the server's own text.
// When the server checks bearer tokens, tokenOf() gives the signed-in user's
// token; every call then carries it (links as an access_token query field).

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.name = 'ApiError';
    this.status = status; // 0 when the server could not be reached
  }
}

// The server refuses request bodies over 4 MiB, so larger batches go as resumable uploads,
// one file at a time in chunks of at most this size (each chunk is one request body).
export const kBodyLimit = 4 * 1024 * 1024;
// Room for the multipart framing around the files of one POST /upload.
const kMultipartOverhead = 64 * 1024;

// Whether a batch of files fits in one POST /upload.
export const fitsOneRequest = (files) =>
  files.reduce((sum, file) => sum + file.size, 0) + kMultipartOverhead <= kBodyLimit;

// The tus client (tus-js-client's browser build, which make demo-client puts into /vendor), loaded
// on first use. Where it is missing the server answers its address with the entry page, which
// runs as a script without defining `tus`; that is told apart from a browser the client cannot
// serve.
const kClientMissing =
  'files over 4 MiB need the resumable-upload client, but /vendor/tus.min.js is missing from static/ (make demo-client installs it)';
let tusClient = null;
function loadTus() {
  tusClient ??= new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = '/vendor/tus.min.js';
    script.onload = () => {
      const tus = globalThis.tus;
      if (typeof tus?.Upload !== 'function') reject(new ApiError(0, kClientMissing));
      else if (!tus.isSupported) reject(new ApiError(0, 'this browser cannot send resumable uploads'));
      else resolve(tus);
    };
    script.onerror = () => reject(new ApiError(0, kClientMissing));
    document.head.append(script);
  });
  tusClient.catch(() => (tusClient = null));
  return tusClient;
}

// What a refusal of the token check means for the person at the page.
const kRefusals = {
  401: 'Not signed in or the token is not accepted',
  403: 'Not allowed with this token',
};

// A folder is { user, session, prop }; prop may be empty. tokenOf() returns the
// bearer token to send, or '' for none.
export function createApi(base = '', tokenOf = () => '') {
  base = base.replace(/\/+$/, '');
  const where = base || 'the server';

  // The Authorization header of the current token; none without one.
  const authorization = () => {
    const token = tokenOf();
    return token ? { Authorization: `Bearer ${token}` } : {};
  };

  // The error of a reply that is not a success.
  function failureOf(status, text) {
    const said = text || `HTTP ${status}`;
    return new ApiError(status, kRefusals[status] ? `${kRefusals[status]}: ${said}` : said);
  }

  function parseReply(status, text) {
    if (status < 200 || status > 299) throw failureOf(status, text);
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
        headers: { 'Content-Type': 'application/json', ...authorization() },
        body: JSON.stringify(body),
      });
    } catch {
      throw new ApiError(0, `cannot reach ${where}`);
    }
    return parseReply(response.status, await response.text());
  }

  // Asked once per page; see hasPropertyListing.
  let propertyListing = null;
  async function probePropertyListing() {
    let response;
    try {
      response = await fetch(base + '/loadattachmentslist', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...authorization() },
        body: '{}',
      });
    } catch {
      propertyListing = null; // asked again next time
      return true; // the listings themselves then say that the server cannot be reached
    }
    const type = response.headers.get('Content-Type') ?? '';
    return !(response.ok && /^text\/html\b/i.test(type));
  }

  return {
    base,

    // -> boolean: whether the server has property folders and their listing. A server without
    // them (the Windows program) has no route for POST /loadattachmentslist and answers it with
    // the entry page. The question names no folder, so a server that has the route refuses it
    // (a missing field, or a token check) without reading any folder.
    hasPropertyListing() {
      propertyListing ??= probePropertyListing();
      return propertyListing;
    },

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
      const token = tokenOf();
      if (token) query.set('access_token', token);
      return `${base}/downloadattachment?${query}`;
    },

    // -> Blob: the bytes of a stored file, for a front end that wants them in
    // script rather than behind a link.
    async downloadBlob({ user, session, prop }, filename) {
      let response;
      try {
        response = await fetch(base + '/downloadattachment', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', ...authorization() },
          body: JSON.stringify({ id: user, session, prop, filename }),
        });
      } catch {
        throw new ApiError(0, `cannot reach ${where}`);
      }
      if (!response.ok) throw failureOf(response.status, await response.text());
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
        for (const [name, value] of Object.entries(authorization())) xhr.setRequestHeader(name, value);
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

    // -> { name, resumed }: one file as a resumable upload below /tus. onProgress gets the
    // fraction stored so far. The client keeps each upload's URL in localStorage under the
    // file's fingerprint, so choosing the same file again after a reload goes on where it stopped
    // (resumed is then true).
    async uploadResumable({ user, session, prop }, file, onProgress = () => {}) {
      const tus = await loadTus();
      let resumed = false;
      const lastResponse = await new Promise((resolve, reject) => {
        const upload = new tus.Upload(file, {
          endpoint: `${base}/tus/`,
          chunkSize: kBodyLimit,
          retryDelays: [0, 1000, 3000, 5000],
          removeFingerprintOnSuccess: true,
          metadata: { user, session, prop, filename: file.name },
          headers: authorization(),
          onProgress: (sent, total) => onProgress(total ? sent / total : 1),
          onSuccess: (payload) => resolve(payload.lastResponse),
          onError: (error) => {
            const response = error.originalResponse;
            reject(
              response
                ? failureOf(response.getStatus(), response.getBody() || error.message)
                : new ApiError(0, `cannot reach ${where}`),
            );
          },
        });
        upload.findPreviousUploads().then((previous) => {
          resumed = previous.length > 0;
          if (resumed) upload.resumeFromPreviousUpload(previous[0]);
          upload.start();
        }, reject);
      });
      // The stored name comes percent-encoded (it may hold any byte but a separator).
      const stored = lastResponse.getHeader('Upload-Stored-Name');
      let name = file.name;
      try {
        if (stored) name = decodeURIComponent(stored);
      } catch {}
      return { name, resumed };
    },
  };
}
