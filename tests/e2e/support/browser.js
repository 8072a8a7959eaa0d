'use strict';
// Debian's Chromium driven by playwright-core, with a fresh profile per launch.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { chromium } = require('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// The base64 SHA-256 of a certificate's public key, the form Chromium's SPKI allow-list takes.
function spkiHash(certPem) {
  const key = new crypto.X509Certificate(certPem).publicKey.export({ type: 'spki', format: 'der' });
  return crypto.createHash('sha256').update(key).digest('base64');
}

/**
 * launchBrowser(options) → Promise<{ context, page, userDataDir, close() }>
 *   options.trustCertPem  the reference server's certificate: Chromium accepts exactly this key
 *                         (every other certificate error still fails)
 *   options.args          more Chromium arguments
 *   options.contextOptions more options for the persistent context (viewport, locale, …)
 * The page is the context's first tab. close() ends the browser and removes the profile.
 */
async function launchBrowser(options = {}) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-e2e-chromium-'));
  const args = [...ARGS, ...(options.args || [])];
  if (options.trustCertPem) args.push(`--ignore-certificate-errors-spki-list=${spkiHash(options.trustCertPem)}`);
  let context;
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: CHROMIUM,
      headless: true,
      args,
      locale: 'de-DE',
      viewport: { width: 1280, height: 800 },
      ...(options.contextOptions || {}),
    });
  } catch (err) {
    fs.rmSync(userDataDir, { recursive: true, force: true });
    throw err;
  }
  // Every wait of a test ends at its state; the limit only ends one that never would, and a
  // busy machine may take well over Playwright's usual 30 s to get there.
  context.setDefaultTimeout(60000);
  const page = context.pages()[0] || (await context.newPage());
  return {
    context,
    page,
    userDataDir,
    close: async () => {
      await context.close().catch(() => {});
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

module.exports = { launchBrowser, spkiHash, CHROMIUM };
