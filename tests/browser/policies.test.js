'use strict';
// The page under the administrator's policies: the server and the device
// name fixed without a field to change them, no sign-out and no test
// receipt, and every fixed value marked as the administrator's.
const assert = require('node:assert/strict');
const os = require('node:os');
const { panelTest } = require('./support/harness');
const { eventually } = require('./support/wait');

const MARK = '(ingesteld door de beheerder)';

panelTest('signed out, the fixed server and device name are shown without their fields', async (h) => {
  const server = await h.server();
  // A server that keeps the name that it was sent.
  server.device = { id: 31, name: 'Kassa ' + os.hostname() };
  const agent = await h.agent({}, { policies: { ServerURL: server.url, DeviceName: 'Kassa %COMPUTERNAME%' } });
  const page = await h.open(agent);

  await eventually(async () => {
    assert.equal(await page.locator('#login-server-fixed').textContent(), server.url + ' ' + MARK);
  });
  assert.equal(await page.locator('#login-server').isHidden(), true);
  assert.equal(await page.locator('#login-device').isHidden(), true);
  assert.equal(await page.locator('#login-device-fixed').textContent(), 'Kassa ' + os.hostname() + ' ' + MARK);
  assert.equal(await page.locator('#login-device-opt').isHidden(), true);

  // The browser asks for no server: e-mail and password sign in.
  await page.locator('#login-email').fill('anna@example.nl');
  await page.locator('#login-password').fill('geheim');
  await page.locator('#login-btn').click();
  await eventually(async () => {
    assert.equal(await page.locator('#state-word').textContent(), 'Verbonden');
  });
  const login = server.requests.find((r) => r.path === '/api/agent/login');
  assert.equal(login.json.device_name, 'Kassa ' + os.hostname());
  assert.equal(await page.locator('#d-server').textContent(), server.url + ' ' + MARK);
  assert.equal(await page.locator('#d-device').textContent(), server.device.name + ' ' + MARK);
});

panelTest('signed in, neither sign-out nor test receipts are offered', async (h) => {
  const server = await h.server();
  const printer = await h.printer();
  const agent = await h.signedInAgent(server, {
    network_printers: [{ name: 'Bon', host: '127.0.0.1', port: printer.port }],
  }, { policies: { ServerURL: server.url, AllowSignOut: false, ShowTestPrint: 0, DeviceName: 'Kassa 7' } });
  const page = await h.open(agent);

  await eventually(async () => {
    assert.equal(await page.locator('.printer-row').count(), 1);
    assert.equal(await page.locator('.printer-row .idval').count(), 1);
  });
  assert.equal(await page.locator('[data-test]').count(), 0);
  assert.equal(await page.locator('#logout-btn').isHidden(), true);
  assert.equal(await page.locator('#logout-off').textContent(), 'Afmelden is uitgeschakeld door de beheerder.');
  assert.equal(await page.locator('#d-server').textContent(), server.url + ' ' + MARK);
  // Signed in before the policy came: its name counts from the next sign-in.
  assert.equal(await page.locator('#d-device').textContent(),
    server.device.name + ' (de beheerder stelt "Kassa 7" in; dat geldt vanaf de volgende aanmelding)');
  // Nor behind the page's back.
  const out = await agent.request('POST', '/api/logout', { body: {}, headers: { 'X-Quillbark': '1' } });
  assert.equal(out.status, 403);
  assert.equal(out.json.error, 'Afmelden is uitgeschakeld door de beheerder.');
  assert.equal((await agent.status()).logged_in, true);
});
