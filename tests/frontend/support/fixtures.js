'use strict';
// A small list as the server sends it, with one record of each kind the rules care about.
function list(overrides = {}) {
  return {
    folders: [
      { id: 'f1', name: 'Privat', parentId: null, icon: null, iconBackground: '#112233', syncVersion: 1 },
      { id: 'f2', name: 'Unter', parentId: 'f1', icon: null, iconBackground: '#112233', syncVersion: 1 },
      { id: 'group:g1', name: 'Team', parentId: null, groupId: 'g1', groupRoot: true, iconBackground: '#445566', syncVersion: 1 },
      { id: 'gf', name: 'Team-Ordner', parentId: 'group:g1', groupId: 'g1', iconBackground: '#445566', syncVersion: 1 },
    ],
    entries: [
      { id: 'e-text', type: 'text', title: 'Notiz', folderId: 'f1', favorite: false, notes: '', text: 'offen', secret: false, hasSecrets: false, syncVersion: 1 },
      { id: 'e-pw', type: 'password', title: 'Bank', folderId: 'f2', favorite: false, username: 'anna', url: 'https://bank.test', hasSecrets: true, syncVersion: 1 },
      { id: 'e-ro', type: 'text', title: 'Geteilt', folderId: null, favorite: false, text: 'x', secret: false, sharedBy: 'Bernd', permission: 'read', syncVersion: 1 },
      { id: 'e-grp', type: 'kv', title: 'Team-Daten', folderId: 'group:g1', groupId: 'g1', sharedBy: 'Team', permission: 'write', pairs: [{ key: 'a', value: '1', secret: false }], syncVersion: 1 },
      { id: 'e-nov', type: 'text', title: 'Alt', folderId: null, favorite: false, text: 'y', secret: false },
    ],
    syncSupported: true,
    security: { requirePasswordForSecrets: false },
    ...overrides,
  };
}

// A scripted API over `data` that counts what it is asked. `routes` may override any
// "METHOD /path" (query excluded) with a function (req, api) → answer.
function api(data = list(), routes = {}) {
  const state = { data, csrfIssued: 0, syncs: [], version: 10, down: false };
  state.handler = (req) => {
    const key = `${req.method} ${req.pathname}`;
    if (state.down) throw new TypeError('Failed to fetch');
    if (routes[key]) return routes[key](req, state);
    switch (key) {
      case 'GET /csrf':
        state.csrfIssued++;
        return { body: { csrfToken: `csrf-${state.csrfIssued}` } };
      case 'GET /me':
        return { body: { loggedIn: true, user: { id: 7, username: 'anna', name: 'Anna' } } };
      case 'GET /kesto':
        return { body: structuredClone(state.data) };
      case 'POST /kesto/sync': {
        state.syncs.push(req.json);
        return { body: { syncVersion: ++state.version } };
      }
      case 'POST /logout':
        return { status: 204 };
      default:
        return { status: 200, body: { ok: true } };
    }
  };
  return state;
}

module.exports = { list, api };
