'use strict';
// The sign-in token and every password stay out of everything the agent
// shows or writes beside its configuration: the agent log, its standard
// output and error, the status, the print log, the support report and the
// page. A whole day in one scenario: sign-in through the page with an
// address that carries a password, a job, a token the server revokes, a
// sign-in that fails at an address with a password, a second sign-in and
// a sign-out.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { panelTest } = require('./support/harness');
const { eventually, waitFor } = require('./support/wait');
const { closedPort } = require('./support/printer');

const PASSWORD = 'Wachtwoord-4711!';
const ADDRESS_PASSWORD = 'Adres-geheim-0815';

panelTest('no token and no password reaches any output', async (h) => {
  const server = await h.server();
  const issued = [];
  const issue = server.issueToken.bind(server);
  server.issueToken = () => {
    const token = issue();
    issued.push(token);
    return token;
  };
  const printer = await h.printer();
  const agent = await h.agent({ network_printers: [{ name: 'Bon', host: '127.0.0.1', port: printer.port }] });
  const page = await h.open(agent);
  page.on('dialog', (d) => d.accept());

  const seen = [];
  const look = async (what) => {
    seen.push([what + ': status', (await agent.request('GET', '/api/status')).text]);
    seen.push([what + ': page', await page.content()]);
    seen.push([what + ': page text', await page.locator('body').innerText()]);
  };
  const signIn = async (serverURL) => {
    await page.locator('#login-server').fill(serverURL);
    await page.locator('#login-email').fill('anna@example.nl');
    await page.locator('#login-password').fill(PASSWORD);
    await page.locator('#login-btn').click();
  };
  const connected = async () => {
    await eventually(async () => {
      assert.equal(await page.locator('#state-word').textContent(), 'Verbonden');
    });
  };

  await signIn('http://kassa:' + ADDRESS_PASSWORD + '@127.0.0.1:' + server.port);
  await connected();
  await look('signed in');

  server.queueJob({ id: 1, printer_key: printer.key, title: 'Bon 1', content_type: 'escpos', copies: 1,
    data_base64: 'SGFsbG8K' });
  await waitFor(() => server.results.length === 1, { what: 'the result of job 1' });
  await eventually(async () => {
    assert.equal(await page.locator('#printlog .log-row').count(), 1);
  });
  await look('printed');

  server.revokeAll();
  await eventually(async () => {
    assert.equal(await page.locator('#login-card').isVisible(), true);
  });
  await look('revoked');

  await signIn('http://kassa:' + ADDRESS_PASSWORD + '@127.0.0.1:' + await closedPort());
  await eventually(async () => {
    assert.equal(await page.locator('#login-error').isVisible(), true);
  });
  assert.match(await page.locator('#login-error').textContent(), /kassa:\*\*\*@127\.0\.0\.1/);
  await look('failed sign-in');

  await signIn(server.url);
  await connected();
  await page.locator('#logout-btn').click();
  await eventually(async () => {
    assert.equal(await page.locator('#login-card').isVisible(), true);
  });
  await look('signed out');

  const report = await agent.request('GET', '/api/diagnose', { headers: { 'X-Quillbark': '1' } });
  assert.equal(report.status, 200);
  seen.push(['support report', report.text]);
  const data = path.join(agent.dir, 'Quillbark');
  seen.push(['agent log', fs.readFileSync(path.join(data, 'logs', 'quillbark-agent.log'), 'utf8')]);
  seen.push(['print log', fs.readFileSync(path.join(data, 'logs', 'print-log.csv'), 'utf8')]);
  await agent.stop();
  seen.push(['standard output and error', agent.output]);

  // The secrets were in use.
  assert.equal(issued.length, 2);
  assert.ok(server.requestsTo('POST', '/api/agent/login').some((r) => r.json && r.json.password === PASSWORD));
  for (const secret of [PASSWORD, ADDRESS_PASSWORD, ...issued]) {
    for (const [what, text] of seen) {
      assert.equal(text.includes(secret), false, what + ' shows a secret');
    }
  }
});
