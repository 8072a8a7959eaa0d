'use strict';
// Walks the reference server's sign-in site with plain HTTPS requests, the way a person in the
// system browser would: open the authorise URL, fill the form, follow redirects until the
// server sends the browser to the application's callback scheme.
const { request } = require('./https');

function decodeEntities(s) {
  return s.replace(/&(#x[0-9a-f]+|#\d+|amp|lt|gt|quot|apos|#39);/gi, (m, e) => {
    const k = e.toLowerCase();
    if (k === 'amp') return '&';
    if (k === 'lt') return '<';
    if (k === 'gt') return '>';
    if (k === 'quot') return '"';
    if (k === 'apos' || k === '#39') return "'";
    if (k.startsWith('#x')) return String.fromCodePoint(parseInt(k.slice(2), 16));
    return String.fromCodePoint(parseInt(k.slice(1), 10));
  });
}

function attrs(tag) {
  const out = {};
  const re = /([a-zA-Z_:][-a-zA-Z0-9_:.]*)\s*(?:=\s*("([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g;
  let m;
  const inner = tag.replace(/^<\s*\w+/, '').replace(/\/?>$/, '');
  while ((m = re.exec(inner))) out[m[1].toLowerCase()] = decodeEntities(m[3] ?? m[4] ?? m[5] ?? '');
  return out;
}

// The first form of a page that has a password field (or else the first form at all).
function parseForm(html) {
  const forms = [...html.matchAll(/<form\b[^>]*>([\s\S]*?)<\/form>/gi)];
  if (forms.length === 0) return null;
  const pick = forms.find((f) => /type\s*=\s*["']?password/i.test(f[1])) || forms[0];
  const form = attrs(pick[0].match(/<form\b[^>]*>/i)[0]);
  const fields = [];
  for (const m of pick[1].matchAll(/<(input|button)\b[^>]*>/gi)) {
    const a = attrs(m[0]);
    if (a.name) fields.push({ tag: m[1].toLowerCase(), ...a });
  }
  return { action: form.action || '', method: (form.method || 'get').toUpperCase(), fields };
}

class CookieJar {
  constructor() { this.map = new Map(); }
  take(headers) {
    for (const c of [].concat(headers['set-cookie'] || [])) {
      const [pair] = c.split(';');
      const i = pair.indexOf('=');
      if (i > 0) this.map.set(pair.slice(0, i).trim(), pair.slice(i + 1).trim());
    }
  }
  header() { return [...this.map].map(([k, v]) => `${k}=${v}`).join('; '); }
}

/**
 * signIn({ authorizeUrl, username, password, certPem, callbackScheme = 'kesto', screen }) → callback URL text
 * Fills the field named like "user…"/"login"/"email" with `username` and the password field with
 * `password`; hidden fields are sent back as they came. Throws with the page text when the site
 * answers with a page instead of the callback redirect (a wrong password, a refused client).
 */
async function signIn({ authorizeUrl, username, password, certPem, callbackScheme = 'kesto' }) {
  const jar = new CookieJar();
  let url = authorizeUrl;
  let method = 'GET';
  let body = null;
  let submitted = false;
  for (let hop = 0; hop < 12; hop++) {
    const headers = { Accept: 'text/html' };
    if (jar.map.size) headers.Cookie = jar.header();
    if (body != null) headers['Content-Type'] = 'application/x-www-form-urlencoded';
    const res = await request(url, { method, headers, body, ca: certPem });
    jar.take(res.headers);
    if (res.status >= 300 && res.status < 400 && res.headers.location) {
      const next = new URL(res.headers.location, url).toString();
      if (next.startsWith(`${callbackScheme}:`)) return next;
      url = next; method = 'GET'; body = null;
      continue;
    }
    if (res.status !== 200) throw new Error(`sign-in site answered ${res.status}: ${res.text.slice(0, 300)}`);
    // A page may hand over to the callback without a form (a link or a refresh).
    const link = res.text.match(new RegExp(`(?:href|content)\\s*=\\s*["'][^"']*?(${callbackScheme}://auth/callback[^"']*)`, 'i'));
    if (link) return decodeEntities(link[1]);
    const form = parseForm(res.text);
    if (!form || submitted && !form.fields.some((f) => f.type === 'password')) {
      throw new Error(`sign-in site showed no usable form: ${res.text.replace(/<[^>]+>/g, ' ').replace(/\s+/g, ' ').slice(0, 300)}`);
    }
    if (submitted) {
      throw new Error(`sign-in refused: ${res.text.replace(/<[^>]+>/g, ' ').replace(/\s+/g, ' ').slice(0, 300)}`);
    }
    const params = new URLSearchParams();
    for (const f of form.fields) {
      const type = (f.type || 'text').toLowerCase();
      if (f.tag === 'button' || type === 'submit') continue;
      if (type === 'password') params.append(f.name, password);
      else if (/user|login|email|name/i.test(f.name) && type !== 'hidden') params.append(f.name, username);
      else if ((type === 'checkbox' || type === 'radio') && !('checked' in f)) continue;
      else params.append(f.name, f.value ?? '');
    }
    url = new URL(form.action || url, url).toString();
    method = form.method === 'POST' ? 'POST' : 'GET';
    if (method === 'GET') {
      const u = new URL(url);
      u.search = params.toString();
      url = u.toString();
      body = null;
    } else {
      body = params.toString();
    }
    submitted = true;
  }
  throw new Error('sign-in site redirected too often');
}

module.exports = { signIn, parseForm };
