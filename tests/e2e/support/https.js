'use strict';
// Plain HTTPS requests to the reference server, trusting its own certificate (and nothing else).
// The server's certificate is self-signed and not a CA, so it cannot serve as a trust anchor:
// it is pinned instead, and nothing is sent before the peer has shown exactly that certificate.
const https = require('node:https');
const crypto = require('node:crypto');

// The whole of a response: { status, headers, text, json } (json null where the body is not JSON).
function readResponse(res) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    res.on('data', (c) => chunks.push(c));
    res.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      let json = null;
      try { json = text ? JSON.parse(text) : null; } catch { json = null; }
      resolve({ status: res.statusCode, headers: res.headers, text, json });
    });
    res.on('error', reject);
  });
}

// request(url, { method, headers, body, ca }) → { status, headers, text, json }
// `body` may be a string or a Buffer; no redirect is followed.
function request(url, { method = 'GET', headers = {}, body = null, ca = null } = {}) {
  return new Promise((resolve, reject) => {
    const u = new URL(url);
    const req = https.request(
      {
        protocol: u.protocol,
        hostname: u.hostname,
        port: u.port || 443,
        path: u.pathname + u.search,
        method,
        headers: body == null ? headers : { 'Content-Length': Buffer.byteLength(body), ...headers },
        rejectUnauthorized: !ca,
        servername: net_isIp(u.hostname) ? undefined : u.hostname,
        agent: false,
      },
      (res) => readResponse(res).then(resolve, reject),
    );
    req.setTimeout(60000, () => req.destroy(new Error(`timeout: ${method} ${url}`)));
    req.on('error', reject);
    const send = () => {
      if (body != null) req.write(body);
      req.end();
    };
    if (!ca) {
      send();
      return;
    }
    const pinned = new crypto.X509Certificate(ca).raw;
    req.on('socket', (socket) => {
      socket.once('secureConnect', () => {
        const peer = socket.getPeerCertificate();
        if (!peer || !peer.raw || !peer.raw.equals(pinned)) {
          req.destroy(new Error(`unexpected certificate at ${u.host}`));
          return;
        }
        send();
      });
    });
  });
}

function net_isIp(host) {
  return /^[0-9.]+$/.test(host) || host.includes(':');
}

module.exports = { request, readResponse };
