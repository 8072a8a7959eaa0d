'use strict';
const net = require('node:net');

// A port that was free a moment ago on 127.0.0.1.
function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Resolves once nothing accepts connections on host:port any more (a stopped server's port).
async function waitPortClosed(port, host = '127.0.0.1', timeoutMs = 5000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const open = await new Promise((resolve) => {
      const s = net.connect(port, host);
      s.once('connect', () => { s.destroy(); resolve(true); });
      s.once('error', () => resolve(false));
    });
    if (!open) return;
    if (Date.now() > until) throw new Error(`port ${port} still in use`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

module.exports = { freePort, waitPortClosed };
