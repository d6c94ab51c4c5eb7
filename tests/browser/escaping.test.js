'use strict';
// Texts from the print server and the configuration end up in the page's
// markup; markup inside them must show as text and never run.
const assert = require('node:assert/strict');
const { panelTest, refreshesPass } = require('./support/harness');
const { eventually, waitFor } = require('./support/wait');

const EVIL = '<script>window.__pwned=1</script><img src=x onerror="window.__pwned=1">';
const evil = (what) => what + ' ' + EVIL + " & 'quotes'";

// Nothing of the payloads may have become an element, and nothing ran.
async function assertNothingRan(page) {
  // One more redraw, and time for a failing image load to fire its handler.
  await refreshesPass(page, 1);
  assert.equal(await page.evaluate(() => window.__pwned), undefined, 'injected script ran');
  assert.equal(await page.locator('#app script, #app img').count(), 0, 'injected elements in the page');
  assert.equal(await page.locator('[onerror]').count(), 0);
}

panelTest('server and configuration texts with markup show as plain text in the status view', async (h) => {
  const server = await h.server();
  const printer = await h.printer();
  server.team = { id: 7, name: evil('team') };
  server.device = { id: 31, name: evil('device') };
  server.printerFor = (p, i) => ({
    id: 300 + i, key: p.key, name: p.name, label: evil('label'), columns: 48, codepage: evil('cp'),
  });
  const agent = await h.signedInAgent(server, {
    user_email: evil('mail'),
    network_printers: [{ name: evil('printer'), host: '127.0.0.1', port: printer.port }],
  });
  const page = await h.open(agent);

  server.queueJob({
    id: 77, printer_key: printer.key, title: evil('title'), content_type: 'raw',
    copies: 1, data_base64: Buffer.from('x').toString('base64'),
  });
  await waitFor(() => server.results.length === 1, { what: 'the job to be printed' });

  const row = page.locator('#printers .printer-row[data-key="' + printer.key + '"]');
  await eventually(async () => {
    assert.equal(await page.locator('#d-team').textContent(), evil('team'));
    assert.equal(await page.locator('#d-device').textContent(), evil('device'));
    assert.equal(await row.locator('.row-title').textContent(), evil('label') + ' · ' + evil('printer'));
    assert.equal(await page.locator('#printlog .log-row').count(), 1);
  });
  assert.equal(await page.locator('#d-account').textContent(), evil('mail'));
  assert.equal(await row.locator('.row-sub').textContent(), 'Netwerk · 48 tekens · ' + evil('cp'));
  assert.equal(await page.locator('#printlog-sub').textContent(),
    'Alle documenten die op deze computer geprint zijn met ' + evil('mail') + '.');
  const logRow = page.locator('#printlog .log-row');
  assert.equal(await logRow.locator('.row-title').textContent(), evil('title') + ' #77');
  assert.ok((await logRow.locator('.row-sub').textContent()).startsWith(evil('label') + ' · '));
  assert.equal(await page.locator('#netprinters .np-row .row-title').textContent(), evil('printer'));

  await assertNothingRan(page);
});

panelTest('a network printer host with quotes stays removable', async (h) => {
  const server = await h.server();
  const host = '"><img src=x onerror="window.__pwned=1">';
  const agent = await h.signedInAgent(server, {
    network_printers: [{ name: '', host, port: 9100 }],
  });
  const page = await h.open(agent);
  const rowTitle = page.locator('#netprinters .np-row .row-title');
  await eventually(async () => {
    assert.equal(await rowTitle.textContent(), host);
  });
  assert.equal(await page.locator('#netprinters .np-row button').getAttribute('data-host'), host);
  await assertNothingRan(page);

  // The button carries the host exactly, so removing it works.
  await page.locator('#netprinters .np-row button').click();
  await eventually(async () => {
    assert.equal(await page.locator('#netprinters .np-row').count(), 0);
  });
  assert.deepEqual(agent.readConfig().network_printers, []);
});

panelTest('team names and login errors with markup show as plain text in the login form', async (h) => {
  const server = await h.server();
  server.teams = [{ id: 5, name: evil('team 5') }, { id: 6, name: 'Gewoon team' }];
  const agent = await h.agent({});
  const page = await h.open(agent);

  await page.locator('#login-server').fill(server.url);
  await page.locator('#login-email').fill('anna@example.nl');
  await page.locator('#login-password').fill('geheim');
  await page.locator('#login-btn').click();
  await eventually(async () => {
    assert.equal(await page.locator('#team-field').isVisible(), true);
  });
  const options = await page.locator('#login-team option').evaluateAll(
    (els) => els.map((o) => ({ value: o.value, text: o.textContent })));
  assert.deepEqual(options, [{ value: '5', text: evil('team 5') }, { value: '6', text: 'Gewoon team' }]);

  server.loginAnswer = () => ({ status: 403, json: { message: evil('error') } });
  await page.locator('#login-btn').click();
  await eventually(async () => {
    assert.equal(await page.locator('#login-error').textContent(), evil('error'));
  });
  await assertNothingRan(page);
});
