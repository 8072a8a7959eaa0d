'use strict';
// What the reference server leaves on disk: its state folder, database and journals for its
// user alone (the database holds test secrets in the clear), and no sealed successor of a renewed
// token once that token's grace period has passed.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startTestServer } = require('./server-support');

const stateHome = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-e2e-state-'));
const folder = path.join(stateHome, 'kesto-devserver');
const data = path.join(folder, 'data.sqlite');
let server;

before(async () => {
  // As an earlier start of an older build left them: readable by everyone.
  fs.mkdirSync(folder, { mode: 0o755 });
  fs.chmodSync(folder, 0o755);
  fs.writeFileSync(data, '');
  fs.chmodSync(data, 0o644);
  process.env.XDG_STATE_HOME = stateHome;
  server = await startTestServer({ data });
});
after(async () => {
  await server?.stop();
  fs.rmSync(stateHome, { recursive: true, force: true });
});

// One value from the server's database file, read as anyone with access to the file could.
const query = (sql) => execFileSync('python3', ['-c',
  'import sqlite3, sys\n' +
  'db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)\n' +
  'print(db.execute(sys.argv[2]).fetchone()[0])', data, sql], { encoding: 'utf8' }).trim();

test('the state folder, the database and its journals are for the server\'s user alone', async () => {
  const s = await server.session();
  const made = await server.api('/kesto/entries', { method: 'POST', token: s.token, csrf: s.csrf,
    body: { type: 'text', title: 'Geheim', text: 'im Klartext', secret: true } });
  assert.equal(made.status, 201);
  assert.equal(fs.statSync(folder).mode & 0o777, 0o700);
  const files = fs.readdirSync(folder);
  assert.ok(files.includes('data.sqlite'));
  for (const name of files) {
    assert.equal(fs.statSync(path.join(folder, name)).mode & 0o077, 0, `${name} is closed to others`);
  }
  // Journals come and go with each transaction; whatever the server creates is owner-only.
  const umask = /^Umask:\s*(\d+)/m.exec(fs.readFileSync(`/proc/${server.pid}/status`, 'utf8'));
  assert.equal(umask && umask[1], '0077');
});

test('a renewed token\'s sealed successor leaves the database once the grace period has passed', async () => {
  const s = await server.session();
  await server.control('/test-control/clock', { body: { advanceSeconds: 86400 } });
  const first = await server.api('/kesto', { token: s.token });
  const renewed = first.headers['x-kesto-session'];
  assert.ok(renewed && renewed !== s.token);
  const sealed = 'SELECT count(*) FROM sessions WHERE successor IS NOT NULL';
  assert.equal(query(sealed), '1', 'within the grace period the predecessor still gets it');
  assert.equal((await server.api('/me', { token: s.token })).headers['x-kesto-session'], renewed);

  await server.control('/test-control/clock', { body: { advanceSeconds: 120 } });
  assert.equal((await server.api('/me', { token: renewed })).status, 200);
  assert.equal(query(sealed), '0');
  assert.equal(query('SELECT count(*) FROM sessions WHERE previous_hash IS NOT NULL'), '0');
  assert.equal((await server.api('/me', { token: s.token })).status, 401);
});
