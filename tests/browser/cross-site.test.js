'use strict';
// Other web pages in the same browser must not be able to drive the agent:
// not by fetch, not by form posts, not by framing the panel, and not by
// reaching it under another host name (DNS rebinding).
const http = require('node:http');
const assert = require('node:assert/strict');
const { panelTest } = require('./support/harness');
const { eventually, waitFor } = require('./support/wait');

// A page from another loopback port that attacks the agent's panel as soon
// as it loads, and writes what happened into window.__results.
function attackPage(agentOrigin) {
  const t = JSON.stringify(agentOrigin);
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Andere site</title></head><body>
<h1>Een andere site</h1>
<iframe name="sink1"></iframe><iframe name="sink2"></iframe>
<iframe id="framed"></iframe>
<form id="f-add" method="POST" target="sink1" enctype="text/plain">
  <input name='{"host":"6.6.6.6","port":9100,"name":"' value='aanval"}'>
</form>
<form id="f-logout" method="POST" target="sink2"></form>
<script>
const target = ${t};
window.__results = {};
const loaded = (el) => new Promise((resolve) => el.addEventListener('load', resolve, { once: true }));
async function attempt(name, fn) {
  try { window.__results[name] = await fn(); } catch (e) { window.__results[name] = 'blocked: ' + e.name; }
}
(async () => {
  await attempt('logoutWithHeader', async () => {
    const r = await fetch(target + '/api/logout', {
      method: 'POST', headers: { 'X-Quillbark': '1', 'Content-Type': 'application/json' }, body: '{}' });
    return 'answered ' + r.status;
  });
  await attempt('logoutNoCors', async () => {
    const r = await fetch(target + '/api/logout', { method: 'POST', mode: 'no-cors', body: '{}' });
    return 'sent, ' + r.type;
  });
  await attempt('addNoCors', async () => {
    const r = await fetch(target + '/api/network-printers', { method: 'POST', mode: 'no-cors',
      headers: { 'Content-Type': 'text/plain' }, body: '{"host":"6.6.6.7","port":9100,"name":"aanval"}' });
    return 'sent, ' + r.type;
  });
  await attempt('readStatus', async () => {
    const r = await fetch(target + '/api/status');
    return 'read: ' + (await r.text());
  });

  const add = document.getElementById('f-add');
  add.action = target + '/api/network-printers';
  let done = loaded(document.getElementsByName('sink1')[0]);
  add.submit();
  await done;
  window.__results.formAdd = 'submitted';

  const logout = document.getElementById('f-logout');
  logout.action = target + '/api/logout';
  done = loaded(document.getElementsByName('sink2')[0]);
  logout.submit();
  await done;
  window.__results.formLogout = 'submitted';

  const frame = document.getElementById('framed');
  done = loaded(frame);
  frame.src = target + '/';
  await done;
  window.__results.framed = 'loaded';
  window.__done = true;
})();
</script></body></html>`;
}

async function startSite(html) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: 'http://127.0.0.1:' + server.address().port + '/' };
}

panelTest('a page from another origin can neither sign out the agent nor add printers', async (h) => {
  const server = await h.server();
  const agent = await h.signedInAgent(server, {
    network_printers: [{ name: 'Bonprinter', host: '192.0.2.7', port: 9100 }],
  });
  const agentOrigin = 'http://127.0.0.1:' + agent.port;
  const site = await startSite(attackPage(agentOrigin));
  h.closers.push(() => new Promise((resolve) => site.server.close(resolve)));
  const printersBefore = agent.readConfig().network_printers;
  await waitFor(async () => (await agent.status()).connected, { what: 'the agent to connect' });

  const page = await h.blankPage();
  const answers = [];
  page.on('response', (res) => {
    if (res.url().startsWith(agentOrigin)) answers.push(res.request().method() + ' ' + res.url().slice(agentOrigin.length) + ' ' + res.status());
  });
  await page.goto(site.url);
  await waitFor(() => page.evaluate(() => window.__done === true), { what: 'the attacks to finish' });
  const results = await page.evaluate(() => window.__results);

  assert.equal(results.logoutWithHeader, 'blocked: TypeError', 'the preflight must fail');
  assert.equal(results.readStatus, 'blocked: TypeError', 'the status must not be readable cross-site');
  // The no-cors fetches and both form posts did reach the agent, and were refused.
  await eventually(() => {
    const posts = answers.filter((a) => a.startsWith('POST ')).sort();
    assert.deepEqual(posts, [
      'POST /api/logout 403', 'POST /api/logout 403',
      'POST /api/network-printers 403', 'POST /api/network-printers 403',
    ], JSON.stringify(answers));
  });

  // The panel does not show inside another site's frame.
  const framed = [];
  for (const f of page.frames()) {
    framed.push(await f.evaluate(() => !!document.getElementById('login-form')).catch(() => false));
  }
  assert.deepEqual(framed.filter(Boolean), [], 'the panel was shown in a frame');

  // Nothing changed at the agent or the server.
  const status = await agent.status();
  assert.equal(status.logged_in, true);
  assert.deepEqual(agent.readConfig().network_printers, printersBefore);
  assert.equal(agent.readConfig().token, agent.config.token);
  assert.deepEqual((await agent.request('GET', '/api/network-printers')).json, printersBefore);
  assert.equal(server.logouts.length, 0);

  // The panel itself, in its own tab, still works as before.
  const panel = await h.open(agent);
  await eventually(async () => {
    assert.equal(await panel.locator('#state-word').textContent(), 'Verbonden');
    assert.equal(await panel.locator('#netprinters .np-row').count(), 1);
  });
});

panelTest('the panel answers only under its own loopback names (DNS rebinding)', async (h) => {
  const server = await h.server();
  const agent = await h.signedInAgent(server);
  const port = agent.port;

  for (const host of ['127.0.0.1:' + port, 'localhost:' + port, '[::1]:' + port]) {
    const r = await agent.request('GET', '/api/status', { hostHeader: host });
    assert.equal(r.status, 200, host);
  }
  for (const host of ['rebind.example:' + port, 'rebind.example', '127.0.0.1', '127.0.0.1:' + (port + 1), '127.0.0.2:' + port]) {
    for (const [method, path] of [['GET', '/'], ['GET', '/api/status'], ['GET', '/api/network-printers']]) {
      const r = await agent.request(method, path, { hostHeader: host });
      assert.equal(r.status, 403, method + ' ' + path + ' with Host ' + host);
      assert.equal(r.text.trim(), 'forbidden');
    }
    const r = await agent.request('POST', '/api/logout', {
      hostHeader: host, body: '{}', headers: { 'X-Quillbark': '1', 'Content-Type': 'application/json' } });
    assert.equal(r.status, 403, 'POST /api/logout with Host ' + host);
  }
  assert.equal((await agent.status()).logged_in, true);
  assert.equal(server.logouts.length, 0);

  // The same in a browser whose resolver sends rebind.example to loopback.
  const page = await h.blankPage({ extraArgs: ['--host-resolver-rules=MAP rebind.example 127.0.0.1'] });
  const res = await page.goto('http://rebind.example:' + port + '/');
  assert.equal(res.status(), 403);
  assert.equal((await res.text()).trim(), 'forbidden');
  assert.equal(await page.locator('#login-form').count(), 0);
});
