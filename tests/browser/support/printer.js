'use strict';
// A raw-TCP receipt printer on loopback that keeps every connection's bytes.
// It answers the real-time status requests (DLE EOT n) with the bytes in
// statusAnswers, when set; connections that only asked for the status, or
// only connected, are counted apart, in probes.
const net = require('node:net');

// Whether data is nothing but status questions (DLE EOT n).
function onlyStatusQuestions(data) {
  if (data.length === 0 || data.length % 3 !== 0) return false;
  for (let i = 0; i < data.length; i += 3) {
    if (data[i] !== 0x10 || data[i + 1] !== 0x04) return false;
  }
  return true;
}

class TcpPrinter {
  constructor() {
    this.connections = []; // one Buffer per closed connection
    this.probes = 0;
    this.statusAnswers = null; // e.g. { 1: 0x1e, 2: 0x32, 4: 0x72 } for paper out
    this._sockets = new Set();
    this._server = net.createServer((sock) => {
      this._sockets.add(sock);
      const chunks = [];
      sock.on('data', (c) => {
        chunks.push(c);
        const all = Buffer.concat(chunks);
        const from = Math.max(0, all.length - c.length - 2);
        const reply = [];
        for (let i = from; i + 2 < all.length; i++) {
          if (all[i] !== 0x10 || all[i + 1] !== 0x04) continue;
          const answer = this.statusAnswers && this.statusAnswers[all[i + 2]];
          if (answer !== undefined && answer !== null) reply.push(answer);
        }
        if (reply.length > 0) sock.write(Buffer.from(reply));
      });
      sock.on('close', () => {
        this._sockets.delete(sock);
        const data = Buffer.concat(chunks);
        if (data.length === 0 || onlyStatusQuestions(data)) this.probes++;
        else this.connections.push(data);
      });
      sock.on('error', () => {});
    });
  }

  async start() {
    await new Promise((resolve) => this._server.listen(0, '127.0.0.1', resolve));
    this.port = this._server.address().port;
    this.key = 'net:127.0.0.1:' + this.port;
    return this;
  }

  async close() {
    for (const s of this._sockets) s.destroy();
    await new Promise((resolve) => this._server.close(() => resolve()));
  }
}

async function startTcpPrinter() {
  return new TcpPrinter().start();
}

// A loopback port that nothing listens on: connections to it are refused.
async function closedPort() {
  const srv = net.createServer();
  await new Promise((resolve) => srv.listen(0, '127.0.0.1', resolve));
  const port = srv.address().port;
  await new Promise((resolve) => srv.close(resolve));
  return port;
}

module.exports = { TcpPrinter, startTcpPrinter, closedPort };
