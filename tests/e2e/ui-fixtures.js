'use strict';
// One list with every kind of record the main page has to cope with: own folders and entries,
// a shared group with its folders, direct shares, a folder loop, a dangling folder id, an
// unparsable date and markup in user text.
const list = {
  syncSupported: false,
  security: { requirePasswordForSecrets: false },
  folders: [
    { id: 'f-home', name: 'Privat', parentId: null, icon: 'home.svg', iconBackground: '#2e263b' },
    { id: 'f-work', name: 'Arbeit', parentId: null },
    { id: 'f-bank', name: 'Banking', parentId: 'f-home', color: 'green' },
    { id: 'f-deep', name: 'Konten', parentId: 'f-bank' },
    // A loop: neither folder can be reached from the top level.
    { id: 'f-loop-a', name: 'Schleife A', parentId: 'f-loop-b' },
    { id: 'f-loop-b', name: 'Schleife B', parentId: 'f-loop-a' },
    { id: 'group:7', name: 'Familie', parentId: null, groupId: '7', groupRoot: true },
    { id: 'g-house', name: 'Haushalt', parentId: 'group:7', groupId: '7' },
    { id: 'group:9', name: 'Verein', parentId: null, groupId: '9', groupRoot: true },
  ],
  entries: [
    { id: 'e-git', type: 'password', title: 'GitHub', username: 'anna@example.org', folderId: 'f-work', favorite: true, updatedAt: '2026-03-04T10:00:00Z' },
    { id: 'e-bank', type: 'password', title: 'Äpfelbank', username: '', folderId: 'f-bank', updatedAt: '2026-05-01T08:00:00Z' },
    { id: 'e-deep', type: 'text', title: 'Zugangsdaten', text: 'Kontonummer steht im Ordner', folderId: 'f-deep', updatedAt: '2026-05-02T08:00:00Z' },
    { id: 'e-wifi', type: 'kv', title: 'WLAN Zuhause', pairs: [{ key: 'SSID', value: 'Funkturm', secret: false }, { key: 'Schlüssel', secret: true }], folderId: 'f-home', updatedAt: 'kein Datum' },
    { id: 'e-loose', type: 'text', title: '<img src=x onerror="window.__xss=1">Notiz', text: '<b>fett</b>', folderId: null, favorite: true, updatedAt: '2026-06-10T12:00:00Z' },
    { id: 'e-lost', type: 'text', title: 'Verwaist', secret: true, hasSecrets: true, folderId: 'f-gone', updatedAt: '2026-06-01T12:00:00Z' },
    { id: 'e-loop', type: 'password', title: 'Im Kreis', username: 'rund', folderId: 'f-loop-a', updatedAt: '2026-01-01T00:00:00Z' },
    { id: 'e-share', type: 'password', title: 'Netflix', username: 'familie', sharedBy: 'Ben', permission: 'read', updatedAt: '2026-04-02T10:00:00Z' },
    { id: 'e-group', type: 'kv', title: 'Stromzähler', pairs: [{ key: 'Nummer', value: '12345' }], groupId: '7', sharedBy: 'Familie', permission: 'write', folderId: 'g-house', updatedAt: '2026-01-20T10:00:00Z' },
  ],
};

module.exports = { list };
