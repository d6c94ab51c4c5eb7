'use strict';
// The page as a whole: its headers, its own security policy, and
// screenshots of both faces in light and dark mode for review.
const path = require('node:path');
const assert = require('node:assert/strict');
const { panelTest, artifactsDir } = require('./support/harness');
const { eventually, waitFor } = require('./support/wait');
const { closedPort } = require('./support/printer');

const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'; frame-ancestors 'none'";

panelTest('the page is served with its headers and breaks none of its own policy', async (h) => {
  const agent = await h.agent({ server_url: 'https://print.example.nl', user_email: 'anna@example.nl' });
  const r = await agent.request('GET', '/');
  assert.equal(r.status, 200);
  assert.equal(r.headers['content-type'], 'text/html; charset=utf-8');
  assert.equal(r.headers['x-frame-options'], 'DENY');
  assert.equal(r.headers['content-security-policy'], CSP);
  assert.equal(r.headers['cache-control'], 'no-store');

  const external = [];
  const page = await h.open(agent, {
    beforeLoad: async (p) => {
      await p.addInitScript(() => {
        window.__violations = [];
        document.addEventListener('securitypolicyviolation', (e) => {
          window.__violations.push(e.violatedDirective + ' blocked ' + (e.blockedURI || '(inline)'));
        });
      });
      p.on('request', (req) => {
        if (!req.url().startsWith(agent.url.replace(/\/$/, ''))) external.push(req.url());
      });
    },
  });
  await eventually(async () => {
    assert.equal(await page.locator('#login-email').inputValue(), 'anna@example.nl');
  });
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(external, [], 'the page loads nothing from elsewhere');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'nl');
});

function shotPath(name) {
  return path.join(artifactsDir('screenshots'), name + '.png');
}

panelTest('screenshots of the signed-out page, light and dark', async (h) => {
  const agent = await h.agent({
    server_url: 'https://print.example.nl',
    user_email: 'anna@example.nl',
    device_name: 'Kassa voorzijde',
    notice: 'Deze computer is afgemeld (token ingetrokken of verlopen). Log opnieuw in.',
  });
  for (const scheme of ['light', 'dark']) {
    const page = await h.open(agent, { colorScheme: scheme });
    await eventually(async () => {
      assert.equal(await page.locator('#login-notice').isVisible(), true);
      assert.equal(await page.locator('#login-device').inputValue(), 'Kassa voorzijde');
    });
    assert.equal(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), scheme === 'dark');
    await page.screenshot({ path: shotPath('signed-out-' + scheme), fullPage: true });
  }
});

panelTest('screenshots of the signed-in page with printers and print log, light, dark and narrow', async (h) => {
  const server = await h.server();
  const counter = await h.printer();
  const kitchen = await h.printer();
  server.team = { id: 7, name: 'Bakkerij Noord' };
  server.device = { id: 31, name: 'Kassa voorzijde' };
  server.printerFor = (p) => (p.key === counter.key
    ? { id: 4711, key: p.key, name: p.name, label: 'Toonbank', columns: 42, codepage: 'CP858' }
    : null);
  const agent = await h.signedInAgent(server, {
    network_printers: [
      { name: 'Bonprinter', host: '127.0.0.1', port: counter.port },
      { name: 'Keuken', host: '127.0.0.1', port: kitchen.port },
    ],
  });
  const data = Buffer.from('bon').toString('base64');
  server.queueJob({ id: 41, printer_key: counter.key, title: 'Bon 41', content_type: 'raw', copies: 3, data_base64: data });
  server.queueJob({ id: 42, printer_key: 'net:127.0.0.1:' + (await closedPort()), title: 'Bon 42', content_type: 'raw', copies: 1, data_base64: data });
  server.queueJob({ id: 43, printer_key: kitchen.key, title: 'Keukenbon 43', content_type: 'raw', copies: 1, data_base64: data });
  await waitFor(() => server.results.length === 3, { what: 'three jobs' });

  const shots = [['light', 800], ['dark', 800], ['light', 400]];
  for (const [scheme, width] of shots) {
    const page = await h.open(agent, { colorScheme: scheme });
    await page.setViewportSize({ width, height: 900 });
    await eventually(async () => {
      assert.equal(await page.locator('#state-word').textContent(), 'Verbonden');
      assert.equal(await page.locator('#printers .idval').count(), 1);
      assert.equal(await page.locator('#printlog .log-row').count(), 3);
    });
    const name = 'signed-in-' + scheme + (width < 420 ? '-narrow' : '');
    await page.screenshot({ path: shotPath(name), fullPage: true });
  }
});
