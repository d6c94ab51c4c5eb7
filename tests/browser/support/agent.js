'use strict';
// Runs the headless agent in a temporary home with its own config file and
// panel port, and talks to its loopback API from Node.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { spawn } = require('node:child_process');
const { closedPort } = require('./printer');
const { waitFor } = require('./wait');

const DEFAULT_AGENT = path.resolve(__dirname, '../../../build/linux/src/cmd/quillbark-agent');

function agentPath() {
  const p = process.env.QB_AGENT || DEFAULT_AGENT;
  if (!fs.existsSync(p)) {
    throw new Error('quillbark-agent not found at ' + p + ' (build it, or set QB_AGENT)');
  }
  return p;
}

// One plain HTTP exchange with the agent's panel. hostHeader defaults to
// the address itself.
function panelRequest(port, method, urlPath, { body, headers = {}, hostHeader } = {}) {
  return new Promise((resolve, reject) => {
    const h = { Host: hostHeader || '127.0.0.1:' + port, ...headers };
    let payload;
    if (body !== undefined) {
      payload = typeof body === 'string' ? body : JSON.stringify(body);
      h['Content-Length'] = Buffer.byteLength(payload);
    }
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers: h, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json = null;
        try { json = JSON.parse(text); } catch (e) { json = null; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.setTimeout(10000, () => req.destroy(new Error('panel request timed out: ' + method + ' ' + urlPath)));
    req.on('error', reject);
    if (payload !== undefined) req.write(payload);
    req.end();
  });
}

// The headless agent with the administrator's policies from a file of the
// test's and the tests' update key (tests/support/test_agent_posix.cpp).
function testAgentPath() {
  const p = process.env.QB_TEST_AGENT ||
    path.resolve(__dirname, '../../../build/linux/tests/support/quillbark-test-agent');
  if (!fs.existsSync(p)) {
    throw new Error('quillbark-test-agent not found at ' + p + ' (build it, or set QB_TEST_AGENT)');
  }
  return p;
}

class Agent {
  // config: the config.json contents (ui_addr is added). policies: the
  // administrator's policies as policy.json holds them, or none.
  // testAgent: the test host, which trusts the tests' update key.
  constructor(config, { policies, testAgent } = {}) {
    this.config = config || {};
    this.policies = policies || null;
    this.testAgent = Boolean(testAgent || policies);
    this.output = '';
    this.exited = null;
  }

  async start() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillbark-browser-'));
    this.port = await closedPort();
    this.url = 'http://127.0.0.1:' + this.port + '/';
    this.configPath = path.join(this.dir, 'config.json');
    const config = { ...this.config, ui_addr: '127.0.0.1:' + this.port };
    fs.writeFileSync(this.configPath, JSON.stringify(config, null, 2));
    return this.run();
  }

  // Starts the agent again after stop(), on the same folder, config file
  // and port.
  async restart() {
    await this.stop();
    this.output += '---- restarted\n';
    return this.run();
  }

  async run() {
    let bin = agentPath();
    const env = {
      ...process.env,
      HOME: path.join(this.dir, 'home'),
      XDG_DATA_HOME: path.join(this.dir, 'xdg'),
      ProgramData: this.dir,
      TZ: process.env.TZ || 'Europe/Amsterdam',
    };
    this.exited = null;
    let args = ['--config', this.configPath];
    if (this.testAgent) bin = testAgentPath();
    if (this.policies) {
      // A file that only its owner may write, as the agent asks of one.
      const policyPath = path.join(this.dir, 'policy.json');
      fs.writeFileSync(policyPath, JSON.stringify(this.policies), { mode: 0o644 });
      fs.chmodSync(policyPath, 0o644);
      args = ['--policy', policyPath, ...args];
    }
    this.proc = spawn(bin, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc.stdout.on('data', (c) => { this.output += c.toString('utf8'); });
    this.proc.stderr.on('data', (c) => { this.output += c.toString('utf8'); });
    this._exit = new Promise((resolve) => {
      this.proc.on('exit', (code, signal) => {
        this.exited = { code, signal };
        resolve();
      });
    });

    await waitFor(async () => {
      if (this.exited) {
        throw new Error('the agent ended at start (' + JSON.stringify(this.exited) + '):\n' + this.output);
      }
      try {
        const r = await this.request('GET', '/api/status');
        return r.status === 200;
      } catch (e) {
        return false;
      }
    }, { timeout: 15000, what: 'the agent panel to answer on port ' + this.port, failFast: (e) => /ended at start/.test(e.message) });
    return this;
  }

  request(method, urlPath, opts) {
    return panelRequest(this.port, method, urlPath, opts);
  }

  async status() {
    const r = await this.request('GET', '/api/status');
    if (r.status !== 200) throw new Error('GET /api/status answered ' + r.status);
    return r.json;
  }

  readConfig() {
    return JSON.parse(fs.readFileSync(this.configPath, 'utf8'));
  }

  // SIGKILL stops it as a crash would, without a grace period.
  async stop(signal = 'SIGTERM') {
    if (!this.proc || this.exited) return;
    this.proc.kill(signal);
    let timer;
    const grace = new Promise((resolve) => { timer = setTimeout(resolve, 5000); });
    await Promise.race([this._exit, grace]);
    clearTimeout(timer);
    if (!this.exited) {
      this.proc.kill('SIGKILL');
      await this._exit;
    }
  }

  removeDir() {
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

async function startAgent(config) {
  return new Agent(config).start();
}

module.exports = { Agent, startAgent, panelRequest, agentPath };
