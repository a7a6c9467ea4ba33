// Client-side paths: / and /sessions/<user>/<session>[/<prop>]. quillbox
// answers every path without a file with index.html, so a reload or a shared
// link on such a path lands back on this page.

export function parseRoute(pathname) {
  let parts;
  try {
    parts = pathname.split('/').filter(Boolean).map(decodeURIComponent);
  } catch {
    return null; // malformed percent-encoding
  }
  if (parts[0] !== 'sessions' || parts.length < 3 || parts.length > 4) return null;
  return { user: parts[1], session: parts[2], prop: parts[3] ?? '' };
}

export function routePath({ user, session, prop }) {
  if (!user || !session) return '/';
  const parts = ['sessions', user, session];
  if (prop) parts.push(prop);
  return '/' + parts.map(encodeURIComponent).join('/');
}
