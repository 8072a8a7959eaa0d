'use strict';
// Benchmarks that start the host run in a private desktop session (X server, session bus,
// keyring) of their own: the first call starts the same script again inside one and answers
// true; inside it answers false.
const { spawn } = require('node:child_process');
const path = require('node:path');
const { repoRoot } = require('../tests/e2e/support/paths');

function relaunchInDesktopSession(file) {
  if (process.env.KESTO_IN_DESKTOP_SESSION === '1') return false;
  const script = path.join(repoRoot, 'scripts', 'lib', 'desktop-session');
  const child = spawn(script, [process.execPath, file, ...process.argv.slice(2)], { stdio: 'inherit' });
  child.on('exit', (code) => process.exit(code ?? 1));
  return true;
}

module.exports = { relaunchInDesktopSession };
