'use strict';
// A scriptable stand-in for the print server the agent talks to: login,
// hello, the job long poll, result reports and logout, all on loopback.
const http = require('node:http');
const crypto = require('node:crypto');

const POLL_HOLD_MS = 1000;

class FakePrintServer {
  constructor() {
    this.requests = [];        // every request: { method, path, headers, body, json }
    this.tokens = new Set();   // bearer tokens the server accepts
    this.jobs = [];            // queued jobs, handed out in order
    this.results = [];         // { id, body }
    this.logouts = [];         // { token }

    // Login behaviour. teams: when set, a login without team_id gets a
    // 409 team choice. loginAnswer: a function (body) -> { status, json }
    // that overrides everything.
    this.teams = null;
    this.loginAnswer = null;
    this.device = { id: 31, name: 'Kassa (server)' };
    this.team = { id: 7, name: 'Bakkerij Noord' };
    this.user = { name: 'Anna de Vries', email: 'anna@example.nl' };

    // Hello behaviour. helloStatus other than 200 answers with that
    // status; printerFor(agentPrinter, index) returns the ServerPrinter the
    // server keeps for a printer the agent reported, or null when the
    // server does not know it.
    this.helloStatus = 200;
    this.pollTimeout = 1;
    this.printerFor = (p, i) => ({
      id: 1000 + i,
      key: p.key,
      name: p.name,
      label: null,
      columns: 48,
      codepage: 'CP858',
    });

    this._waiters = new Set();
    this._held = new Set();
    this._server = http.createServer((req, res) => this._handle(req, res));
  }

  async start() {
    await new Promise((resolve) => this._server.listen(0, '127.0.0.1', resolve));
    this.port = this._server.address().port;
    this.url = 'http://127.0.0.1:' + this.port;
    return this;
  }

  async close() {
    for (const held of this._held) held();
    this._held.clear();
    this._server.closeAllConnections();
    await new Promise((resolve) => this._server.close(() => resolve()));
  }

  // A fresh token the server accepts.
  issueToken() {
    const token = 'tok-' + crypto.randomBytes(8).toString('hex');
    this.tokens.add(token);
    return token;
  }

  revokeAll() {
    this.tokens.clear();
  }

  queueJob(job) {
    this.jobs.push(job);
    for (const wake of this._held) wake();
  }

  requestsTo(method, path) {
    return this.requests.filter((r) => r.method === method && r.path === path);
  }

  lastHello() {
    const hellos = this.requestsTo('POST', '/api/agent/hello');
    return hellos.length ? hellos[hellos.length - 1].json : null;
  }

  _bearer(req) {
    const auth = req.headers.authorization || '';
    return auth.startsWith('Bearer ') ? auth.slice(7) : '';
  }

  _send(res, status, json) {
    if (json === undefined) {
      res.writeHead(status);
      res.end();
      return;
    }
    const body = JSON.stringify(json);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
  }

  _handle(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      let json = null;
      try { json = body ? JSON.parse(body) : null; } catch (e) { json = null; }
      const entry = { method: req.method, path: req.url, headers: req.headers, body, json };
      this.requests.push(entry);
      try {
        this._route(req, res, entry);
      } catch (err) {
        this._send(res, 500, { message: String(err && err.message) });
      }
    });
  }

  _route(req, res, entry) {
    const { method, path, json } = entry;
    const token = this._bearer(req);

    if (method === 'GET' && path === '/admin') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<!DOCTYPE html><title>Beheer</title><h1>Beheer</h1>');
      return;
    }
    if (method === 'POST' && path === '/api/agent/login') {
      const body = json || {};
      if (this.loginAnswer) {
        const a = this.loginAnswer(body);
        this._send(res, a.status, a.json);
        return;
      }
      if (this.teams && !body.team_id) {
        this._send(res, 409, { message: 'Kies een team.', teams: this.teams });
        return;
      }
      let team = this.team;
      if (this.teams && body.team_id) {
        team = this.teams.find((t) => t.id === body.team_id);
        if (!team) {
          this._send(res, 422, { message: 'Onbekend team.' });
          return;
        }
      }
      this.team = team;
      const tok = this.issueToken();
      this._send(res, 200, {
        token: tok,
        device: this.device,
        team,
        user: { name: this.user.name, email: body.email || this.user.email },
      });
      return;
    }

    // Everything else needs a token the server accepts.
    if (!this.tokens.has(token)) {
      this._send(res, 401, { message: 'Token ongeldig.' });
      return;
    }

    if (method === 'POST' && path === '/api/agent/hello') {
      if (this.helloStatus !== 200) {
        this._send(res, this.helloStatus, { message: 'Interne fout van de testserver' });
        return;
      }
      const printers = [];
      ((json && json.printers) || []).forEach((p, i) => {
        const sp = this.printerFor(p, i);
        if (sp) printers.push(sp);
      });
      this._send(res, 200, {
        device: this.device,
        team: this.team,
        printers,
        poll_timeout: this.pollTimeout,
      });
      return;
    }
    if (method === 'GET' && path === '/api/agent/jobs/next') {
      const handOut = () => {
        if (this.jobs.length > 0) {
          this._send(res, 200, this.jobs.shift());
          return true;
        }
        return false;
      };
      if (handOut()) return;
      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        this._held.delete(wake);
        if (!handOut() && !res.writableEnded) this._send(res, 204);
      };
      const wake = () => finish();
      const timer = setTimeout(finish, POLL_HOLD_MS);
      this._held.add(wake);
      res.on('close', () => {
        done = true;
        clearTimeout(timer);
        this._held.delete(wake);
      });
      return;
    }
    const result = /^\/api\/agent\/jobs\/(\d+)\/result$/.exec(path);
    if (method === 'POST' && result) {
      this.results.push({ id: Number(result[1]), body: json });
      this._send(res, 204);
      return;
    }
    if (method === 'POST' && path === '/api/agent/logout') {
      this.logouts.push({ token });
      this.tokens.delete(token);
      this._send(res, 204);
      return;
    }
    this._send(res, 404, { message: 'niet gevonden' });
  }
}

async function startFakePrintServer() {
  return new FakePrintServer().start();
}

module.exports = { FakePrintServer, startFakePrintServer };
