'use strict';
// The .deb under test: scripts/package from the test run's build tree (so nothing is compiled
// twice), whose documents name the reference server's address on loopback.
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const repo = path.resolve(__dirname, '../..');

// Builds the package and returns its path relative to the repository (dist/kesto_….deb).
function buildPackage() {
  const out = execFileSync(path.join(repo, 'scripts/package'), {
    cwd: repo,
    encoding: 'utf8',
    env: { ...process.env, KESTO_PACKAGE_BUILD_DIR: process.env.KESTO_BUILD_DIR || 'build' },
  });
  return out.match(/^package: (dist\/\S+\.deb)$/m)[1];
}

module.exports = { repo, buildPackage };
