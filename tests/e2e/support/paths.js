'use strict';
// Where things live: the repository, the build directory ($KESTO_BUILD_DIR, default "build",
// relative to the repository) and the built documents and programs inside it.
const path = require('node:path');

const repoRoot = path.resolve(__dirname, '..', '..', '..');

function buildDir() {
  return path.resolve(repoRoot, process.env.KESTO_BUILD_DIR || 'build');
}

function documentsDir() {
  return path.join(buildDir(), 'documents');
}

function serverBinary() {
  return path.join(buildDir(), 'bin', 'kesto-devserver');
}

module.exports = { repoRoot, buildDir, documentsDir, serverBinary };
