'use strict';
// A raw-TCP receipt printer on loopback that keeps every connection's bytes.
const net = require('node:net');

class TcpPrinter {
  constructor() {
    this.connections = []; // one Buffer per closed connection
    this._sockets = new Set();
    this._server = net.createServer((sock) => {
      this._sockets.add(sock);
      const chunks = [];
      sock.on('data', (c) => chunks.push(c));
      sock.on('close', () => {
        this._sockets.delete(sock);
        this.connections.push(Buffer.concat(chunks));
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
