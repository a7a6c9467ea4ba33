// The demo page: pick a folder (user, session, optional property), upload
// files into it, list, download, preview and delete them.
import { createApi, fitsOneRequest } from './api.js';
import { parseRoute, routePath } from './route.js';

const byId = (id) => document.getElementById(id);

// A server that checks bearer tokens needs the signed-in user's token: typed into the field,
// or handed over by a sign-in page in the URL fragment (#access_token=...), which the browser
// never sends to any server. It is taken from there and dropped from the address.
const tokenInput = byId('token');
const fragment = new URLSearchParams(location.hash.slice(1));
if (fragment.get('access_token')) {
  tokenInput.value = fragment.get('access_token');
  history.replaceState(null, '', location.pathname + location.search);
}

// Same origin unless ?api=URL or a global QUILLBOX_API set before this script.
const api = createApi(
  new URLSearchParams(location.search).get('api') ?? globalThis.QUILLBOX_API ?? '',
  () => tokenInput.value.trim(),
);

const inputs = { user: byId('user'), session: byId('session'), prop: byId('prop') };
const message = byId('message');

// A server without property folders (the Windows program) gets no property field and no
// property-folders card; until its answer is in, the page shows both.
let hasProps = true;
async function learnPropertyLevel() {
  hasProps = await api.hasPropertyListing();
  byId('prop-field').hidden = !hasProps;
  byId('prop-card').hidden = !hasProps;
}

function currentFolder() {
  return {
    user: inputs.user.value.trim(),
    session: inputs.session.value.trim(),
    prop: hasProps ? inputs.prop.value.trim() : '',
  };
}

function showMessage(text, { error = false } = {}) {
  message.textContent = text;
  message.classList.toggle('error', error);
  message.hidden = false;
}

const showError = (error) => showMessage(error.message, { error: true });

// The query string (?api=...) travels along so a reload keeps the same API base.
function navigate(path) {
  if (path !== location.pathname) history.pushState(null, '', path + location.search);
}

function applyRoute() {
  const folder = parseRoute(location.pathname) ?? { user: '', session: '', prop: '' };
  for (const [key, input] of Object.entries(inputs)) input.value = folder[key];
  refresh();
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function routeLink(folder, text) {
  const link = element('a', '', text);
  link.href = routePath(folder) + location.search;
  link.dataset.route = '';
  return link;
}

// Names the server shows inline when asked (images other than SVG, and PDF).
const kPreviewable = /\.(png|jpe?g|gif|webp|avif|pdf)$/i;

function togglePreview(item, folder, name, button) {
  const open = item.querySelector('.preview');
  if (open) {
    open.remove();
    button.setAttribute('aria-expanded', 'false');
    return;
  }
  const src = api.downloadUrl(folder, name, { inline: true });
  const box = element('div', 'preview');
  if (/\.pdf$/i.test(name)) {
    const frame = element('iframe');
    frame.title = `Preview of ${name}`;
    frame.src = src;
    box.append(frame);
  } else {
    const image = element('img');
    image.alt = `Preview of ${name}`;
    image.src = src;
    box.append(image);
  }
  item.append(box);
  button.setAttribute('aria-expanded', 'true');
}

function fileItem(folder, name) {
  const item = element('li');
  // A plain link: the server sends stored files as attachments, so following
  // it saves the file instead of opening it in this page.
  const link = element('a', 'name', name);
  link.href = api.downloadUrl(folder, name);
  const remove = element('button', 'delete', 'Delete');
  remove.type = 'button';
  remove.setAttribute('aria-label', `Delete ${name}`);
  remove.addEventListener('click', () => removeFile(folder, name, remove));
  item.append(link);
  if (kPreviewable.test(name)) {
    const preview = element('button', 'preview-toggle', 'Preview');
    preview.type = 'button';
    preview.setAttribute('aria-label', `Preview ${name}`);
    preview.setAttribute('aria-expanded', 'false');
    preview.addEventListener('click', () => togglePreview(item, folder, name, preview));
    item.append(preview);
  }
  item.append(remove);
  return item;
}

function fillFiles(list, folder, names, emptyText) {
  if (names.length === 0) list.replaceChildren(element('li', 'empty', emptyText));
  else list.replaceChildren(...names.map((name) => fileItem(folder, name)));
  return list;
}

const kChooseFolder = 'Choose a user and a session above.';

function renderFolder(folder, names) {
  const list = byId('folder-files');
  if (!folder) return list.replaceChildren(element('li', 'empty', kChooseFolder));
  fillFiles(list, folder, names, 'No files yet.');
}

function renderProps(folder, props) {
  const box = byId('prop-folders');
  if (!folder) return box.replaceChildren(element('p', 'empty', kChooseFolder));
  const names = Object.keys(props);
  if (names.length === 0) {
    return box.replaceChildren(element('p', 'empty', 'None yet: upload with a property to make one.'));
  }
  box.replaceChildren(
    ...names.flatMap((prop) => {
      const heading = element('h3');
      heading.append(routeLink({ ...folder, prop }, prop));
      return [heading, fillFiles(element('ul', 'files'), { ...folder, prop }, props[prop], 'Empty.')];
    }),
  );
}

// Replies can arrive out of order; only the latest refresh may draw.
let latestRefresh = 0;

async function refresh() {
  const ticket = ++latestRefresh;
  await learnPropertyLevel();
  if (ticket !== latestRefresh) return;
  const folder = currentFolder();
  if (!folder.user || !folder.session) {
    renderFolder(null);
    renderProps(null);
    return;
  }
  try {
    const [names, props] = await Promise.all([
      api.listFolder(folder),
      hasProps ? api.listByProperty(folder) : {},
    ]);
    if (ticket !== latestRefresh) return;
    renderFolder(folder, names);
    renderProps(folder, props);
  } catch (error) {
    if (ticket === latestRefresh) showError(error);
  }
}

async function removeFile(folder, name, button) {
  button.disabled = true;
  try {
    const reply = await api.deleteFile(folder, name);
    showMessage(reply.deleted ? `Deleted ${reply.file}.` : `${reply.file} was already gone.`);
  } catch (error) {
    showError(error);
  }
  await refresh();
}

function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / 1048576).toFixed(1)} MiB`;
}

// One request per batch of files, with its own progress bar; a batch too large for one
// request goes file by file as resumable uploads, under the same bar.
async function upload(fileList) {
  const files = [...fileList];
  if (files.length === 0) return;
  const folder = currentFolder();
  const size = files.reduce((sum, file) => sum + file.size, 0);
  const where = [folder.user, folder.session, folder.prop].filter(Boolean).join(' / ') || '?';

  const item = element('li', 'transfer');
  const progress = element('progress');
  progress.max = 1;
  progress.value = 0;
  const status = element('span', 'status', 'Sending…');
  const count = `${files.length} ${files.length === 1 ? 'file' : 'files'}`;
  item.append(element('span', 'summary', `${count}, ${formatSize(size)} to ${where}`), progress, status);
  byId('transfers').prepend(item);

  try {
    let names = [];
    let resumed = false;
    if (fitsOneRequest(files)) {
      names = (await api.upload(folder, files, (fraction) => (progress.value = fraction))).files;
    } else {
      let before = 0;
      for (const file of files) {
        const onProgress = (fraction) => (progress.value = (before + fraction * file.size) / (size || 1));
        const stored = await api.uploadResumable(folder, file, onProgress);
        before += file.size;
        names.push(stored.name);
        resumed ||= stored.resumed;
      }
    }
    progress.value = 1;
    item.classList.add('done');
    status.textContent = `Stored as ${names.join(', ')}${resumed ? ' (resumed)' : ''}`;
    message.hidden = true;
    navigate(routePath(folder));
    await refresh();
  } catch (error) {
    item.classList.add('failed');
    status.textContent = error.message;
    showError(error);
  }
}

byId('api-base').textContent = api.base || 'same origin';

byId('folder-form').addEventListener('submit', (event) => {
  event.preventDefault();
  message.hidden = true;
  navigate(routePath(currentFolder()));
  refresh();
});

// Links carry the token, so they are drawn anew with another one.
tokenInput.addEventListener('change', refresh);

const fileInput = byId('file-input');
fileInput.addEventListener('change', () => {
  upload(fileInput.files);
  fileInput.value = ''; // choosing the same files again uploads them again
});

const dropZone = byId('drop-zone');
dropZone.addEventListener('dragover', (event) => {
  event.preventDefault();
  dropZone.classList.add('over');
});
dropZone.addEventListener('dragleave', () => dropZone.classList.remove('over'));
dropZone.addEventListener('drop', (event) => {
  event.preventDefault();
  dropZone.classList.remove('over');
  upload(event.dataTransfer.files);
});
// A file dropped next to the zone would otherwise replace the page.
for (const type of ['dragover', 'drop']) window.addEventListener(type, (event) => event.preventDefault());

document.addEventListener('click', (event) => {
  const link = event.target.closest('a[data-route], a.brand');
  if (!link || event.ctrlKey || event.metaKey || event.shiftKey || event.button !== 0) return;
  event.preventDefault();
  navigate(new URL(link.href).pathname);
  message.hidden = true;
  applyRoute();
});

window.addEventListener('popstate', applyRoute);
applyRoute();
