// What every test page shares: where quillbox is, the token, the folder to upload into, and a
// list of what became of each file, which the tests read. All of it comes from the page's
// address: ?api=<quillbox on another origin>&user=&session=&prop= and #token=<bearer token>.
const query = new URLSearchParams(location.search);

// '' sends the calls to the origin that served the page.
export const api = query.get('api') ?? '';
const token = new URLSearchParams(location.hash.slice(1)).get('token') ?? '';
export const authHeaders = token ? { Authorization: `Bearer ${token}` } : {};
export const folder = {
  user: query.get('user') ?? '',
  session: query.get('session') ?? '',
  prop: query.get('prop') ?? '',
};
// Test knob of the resumable pages: stop the upload once this many bytes are stored.
export const pauseAt = Number(query.get('pauseAt') ?? Infinity);

// One line per file and outcome: <li data-file="a.txt" data-state="stored">Stored</li>.
export function report(file, state, text) {
  const item = document.createElement('li');
  item.dataset.file = file;
  item.dataset.state = state;
  item.textContent = text;
  document.querySelector('#results').append(item);
}

export function onFilesPicked(handle) {
  const input = document.querySelector('#files');
  input.addEventListener('change', () => {
    const files = [...input.files];
    input.value = '';
    handle(files);
  });
}

// The calls around an upload, for the tests to make from inside the page: listing, download
// and deletion, with the same origin and token as the widget.
async function call(path, body) {
  const response = await fetch(`${api}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...authHeaders },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${response.status} ${await response.text()}`);
  return response;
}

const where = { id: folder.user, session: folder.session, prop: folder.prop };

async function sha256(blob) {
  const digest = await crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

window.quillbox = {
  list: async () => (await call('/loadattachments', where)).json(),
  remove: async (filename) => (await call('/deleteattachment', { ...where, filename })).json(),
  // The stored bytes' sha256, by POST with a JSON body or by GET with the fields in the query
  // (the token then in the header, as a script sends it).
  async download(filename, method = 'POST') {
    const response =
      method === 'POST'
        ? await call('/downloadattachment', { ...where, filename })
        : await fetch(`${api}/downloadattachment?${new URLSearchParams({ ...where, filename })}`, {
            headers: authHeaders,
          });
    if (!response.ok) throw new Error(`${response.status} ${await response.text()}`);
    return { sha256: await sha256(await response.blob()), disposition: response.headers.get('Content-Disposition') };
  },
};
