'use strict';
// A small http server on 127.0.0.1 that serves <build>/documents the way the host serves its
// private origin: same MIME types, and the Content-Security-Policy header on HTML documents.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { documentsDir, buildDir, repoRoot } = require('./paths');

const BUILD_DEFAULTS = {
  '@KESTO_API_BASE@': 'https://127.0.0.1:8443',
  '@KESTO_SIGNIN_ORIGIN@': 'https://localhost:8444',
  '@KESTO_CALLBACK_SCHEME@': 'kesto',
};

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

// Files the build may write next to the documents with the exact policy the host sends for HTML.
const POLICY_FILES = ['.csp', '.content-security-policy', 'content-security-policy.txt'];

/**
 * The Content-Security-Policy for HTML documents: the policy file the build writes (if any),
 * else one built from the same directives, with the API origin of `apiBase`.
 */
function contentPolicy({ apiBase = BUILD_DEFAULTS['@KESTO_API_BASE@'], root = documentsDir() } = {}) {
  const candidates = [process.env.KESTO_CSP_FILE, ...POLICY_FILES.map((f) => path.join(root, f)),
    path.join(buildDir(), 'content-security-policy.txt')].filter(Boolean);
  for (const file of candidates) {
    if (fs.existsSync(file)) return fs.readFileSync(file, 'utf8').trim();
  }
  const api = apiBase.replace(/\/+$/, '');
  return [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    `img-src 'self' data: ${api}/icons/media/`,
    `connect-src 'self' ${new URL(api).origin}`,
    "object-src 'none'",
    "base-uri 'self'",
    "frame-src 'none'",
    "form-action 'none'",
  ].join('; ');
}

function substituteDefaults(text) {
  for (const [k, v] of Object.entries(BUILD_DEFAULTS)) text = text.split(k).join(v);
  return text;
}

// Without a build, app.js and styles.css are joined here from their parts (app/, styles/) the way
// the build joins them; null for any other file.
function joinedSource(file) {
  const ext = path.extname(file);
  const folder = file.slice(0, -ext.length);
  if (!['.js', '.css'].includes(ext) || !fs.existsSync(folder) || !fs.statSync(folder).isDirectory()) return null;
  const parts = fs.readdirSync(folder).filter((name) => name.endsWith(ext) && !name.startsWith('.')).sort()
    .map((name) => fs.readFileSync(path.join(folder, name), 'utf8'));
  if (!parts.length) return null;
  return ext === '.css' ? parts.join('') : `(() => {\n'use strict';\n\n${parts.join('\n')}})();\n`;
}

/**
 * startDocumentServer(options) → Promise<{ origin, url(p), policy, root, stop() }>
 *   options.root    folder to serve, default <build>/documents. If it does not exist, the source
 *                   folder frontend/ is served with the build-time placeholders filled in (a note
 *                   goes to stderr) so the harness works before the first build.
 *   options.mounts  { '/prefix/': folder } extra folders (the harness's own pages live under
 *                   '/__harness/', served from tests/e2e/support/pages)
 *   options.policy  the CSP string; default contentPolicy()
 *   options.port    default: a random free port
 */
async function startDocumentServer(options = {}) {
  let root = options.root || documentsDir();
  let substitute = false;
  if (!fs.existsSync(root)) {
    process.stderr.write(`note: ${root} missing, serving frontend/ with build defaults filled in\n`);
    root = path.join(repoRoot, 'frontend');
    substitute = true;
  }
  const mounts = { '/__harness/': path.join(__dirname, 'pages'), ...(options.mounts || {}) };
  const policy = options.policy || contentPolicy({ root });

  const resolve = (urlPath) => {
    let decoded;
    try { decoded = decodeURIComponent(urlPath); } catch { return null; }
    if (decoded.includes('\0')) return null;
    let base = root;
    let rel = decoded;
    for (const [prefix, dir] of Object.entries(mounts)) {
      if (decoded.startsWith(prefix)) { base = dir; rel = decoded.slice(prefix.length); break; }
    }
    if (rel === '' || rel === '/') rel = 'index.html';
    const file = path.resolve(base, '.' + path.posix.normalize('/' + rel));
    if (file !== base && !file.startsWith(base + path.sep)) return null;
    return file;
  };

  const server = http.createServer((req, res) => {
    const file = resolve(new URL(req.url, 'http://x').pathname);
    if (substitute && file && !fs.existsSync(file) && joinedSource(file)) {
      res.writeHead(200, { 'Content-Type': MIME[path.extname(file)], 'Cache-Control': 'no-store' });
      res.end(substituteDefaults(joinedSource(file)));
      return;
    }
    if (!file || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const ext = path.extname(file);
    let body = fs.readFileSync(file);
    if (substitute && (ext === '.js' || ext === '.html')) body = Buffer.from(substituteDefaults(body.toString('utf8')));
    const headers = { 'Content-Type': MIME[ext] || 'application/octet-stream', 'Cache-Control': 'no-store' };
    if (ext === '.html') headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((r, j) => { server.once('error', j); server.listen(options.port || 0, '127.0.0.1', r); });
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    root,
    policy,
    url: (p = '/index.html') => origin + p,
    stop: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
  };
}

module.exports = { startDocumentServer, contentPolicy, BUILD_DEFAULTS };
