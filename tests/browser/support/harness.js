'use strict';
// Shared set-up of the browser tests: one Chromium per test file, a fresh
// browser context per test, and the fixtures a test starts (print server,
// printers, agent), all torn down at the end. When a test fails, the agent's
// output and the page's errors are printed and a screenshot of every open
// page is saved as an artefact.
const fs = require('node:fs');
const path = require('node:path');
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { startFakePrintServer } = require('./fake-server');
const { startTcpPrinter } = require('./printer');
const { Agent } = require('./agent');
const { waitFor } = require('./wait');

const CHROMIUM = process.env.QB_CHROMIUM || '/usr/bin/chromium';
const ARTIFACTS = process.env.QB_BROWSER_ARTIFACTS || '/tmp/quillbark-browser-artifacts';
const TIMEZONE = 'Europe/Amsterdam';
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--disable-quic',
];

let playwright;
try {
  playwright = require('playwright-core');
} catch (e) {
  throw new Error('playwright-core is not installed: run `npm ci` in tests/browser (' + e.message + ')');
}
if (!fs.existsSync(CHROMIUM)) {
  throw new Error('Chromium not found at ' + CHROMIUM + ' (install Debian\'s chromium package, or set QB_CHROMIUM)');
}

function artifactsDir(...sub) {
  const dir = path.join(ARTIFACTS, ...sub);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

const browsers = new Map(); // extra args joined -> Promise<Browser>
function browser(extraArgs = []) {
  const id = extraArgs.join(' ');
  if (!browsers.has(id)) {
    browsers.set(id, playwright.chromium.launch({
      executablePath: CHROMIUM,
      args: [...CHROMIUM_ARGS, ...extraArgs],
    }));
  }
  return browsers.get(id);
}
after(async () => {
  for (const b of browsers.values()) {
    try { await (await b).close(); } catch (e) { /* already gone */ }
  }
});

// QB_PANEL_HTML names a page file to show in place of the page built into
// the agent, with the agent's own headers: a change to the page can be tried
// out without a rebuild.
async function servePanelOverride(context, agent) {
  const file = process.env.QB_PANEL_HTML;
  if (!file) return;
  const body = fs.readFileSync(file);
  await context.route(agent.url, async (route) => {
    const original = await route.fetch();
    await route.fulfill({ response: original, body });
  });
}

class Harness {
  constructor(name) {
    this.name = name;
    this.closers = [];
    this.agents = [];
    this.pages = [];
    this.pageErrors = [];
    this.consoleLines = [];
  }

  async server() {
    const s = await startFakePrintServer();
    this.closers.push(() => s.close());
    return s;
  }

  async printer() {
    const p = await startTcpPrinter();
    this.closers.push(() => p.close());
    return p;
  }

  async agent(config, options) {
    const a = new Agent(config, options);
    this.agents.push(a);
    this.closers.push(() => a.stop());
    return a.start();
  }

  // An agent that starts signed in to the given fake server.
  async signedInAgent(server, extra = {}, options) {
    return this.agent({
      server_url: server.url,
      token: server.issueToken(),
      device_name: server.device.name,
      team_name: server.team.name,
      user_email: server.user.email,
      ...extra,
    }, options);
  }

  // A page with the agent's panel, in a context of its own; beforeLoad(page)
  // runs before the panel is loaded. Waits until the page has drawn its
  // first status.
  async open(agent, { colorScheme = 'light', extraArgs = [], permissions = [], beforeLoad } = {}) {
    const b = await browser(extraArgs);
    const context = await b.newContext({ colorScheme, timezoneId: TIMEZONE, locale: 'nl-NL', viewport: { width: 800, height: 900 } });
    this.closers.push(() => context.close());
    if (permissions.length) await context.grantPermissions(permissions, { origin: agent.url.replace(/\/$/, '') });
    context.setDefaultTimeout(15000);
    await servePanelOverride(context, agent);
    const page = await context.newPage();
    this.watch(page);
    page.refreshes = 0;
    page.on('response', (res) => {
      if (res.url().endsWith('/api/network-printers') && res.request().method() === 'GET') page.refreshes++;
    });
    if (beforeLoad) await beforeLoad(page);
    await page.goto(agent.url);
    await page.locator('#app').waitFor({ state: 'visible' });
    return page;
  }

  // A bare context and page for pages that are not the panel.
  async blankPage({ extraArgs = [] } = {}) {
    const b = await browser(extraArgs);
    const context = await b.newContext({ timezoneId: TIMEZONE });
    this.closers.push(() => context.close());
    context.setDefaultTimeout(15000);
    const page = await context.newPage();
    this.watch(page);
    return page;
  }

  watch(page) {
    this.pages.push(page);
    page.on('pageerror', (err) => this.pageErrors.push(page.url() + ': ' + err.message));
    page.on('console', (msg) => this.consoleLines.push(msg.type() + ': ' + msg.text()));
  }

  async dumpOnFailure(err) {
    const safe = this.name.replace(/[^a-z0-9]+/gi, '-').replace(/^-|-$/g, '').toLowerCase();
    const lines = ['', '---- ' + this.name + ' failed: ' + (err && err.message)];
    for (const a of this.agents) {
      lines.push('---- agent on port ' + a.port + ' (dir ' + a.dir + '), output:', a.output.trimEnd());
    }
    if (this.consoleLines.length) lines.push('---- browser console:', ...this.consoleLines);
    if (this.pageErrors.length) lines.push('---- page errors:', ...this.pageErrors);
    let i = 0;
    for (const page of this.pages) {
      if (page.isClosed()) continue;
      const file = path.join(artifactsDir('failures'), safe + '-' + (i++) + '.png');
      try {
        await page.screenshot({ path: file, fullPage: true });
        lines.push('---- screenshot: ' + file);
      } catch (e) { /* the page may be gone */ }
    }
    process.stderr.write(lines.join('\n') + '\n');
  }

  async close(keepDirs) {
    for (const c of this.closers.reverse()) {
      try { await c(); } catch (e) { /* best effort */ }
    }
    if (!keepDirs) for (const a of this.agents) a.removeDir();
  }
}

// A test with a harness; page script errors fail the test.
function panelTest(name, fn, options = {}) {
  test(name, options, async (t) => {
    const h = new Harness(name);
    let failed = false;
    try {
      await fn(h, t);
      assert.deepEqual(h.pageErrors, [], 'the page threw script errors');
    } catch (err) {
      failed = true;
      await h.dumpOnFailure(err);
      throw err;
    } finally {
      await h.close(failed);
    }
  });
}

// Waits until the page has completed `count` more refreshes (each ends with
// the network-printer list).
async function refreshesPass(page, count = 2) {
  const target = page.refreshes + count;
  await waitFor(() => page.refreshes >= target, { what: count + ' page refreshes' });
}

module.exports = { panelTest, refreshesPass, artifactsDir, TIMEZONE, CHROMIUM, CHROMIUM_ARGS, playwright };
