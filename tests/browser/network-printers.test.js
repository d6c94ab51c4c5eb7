'use strict';
// The "Netwerkprinters" card: adding a raw-TCP printer through the form and
// removing it again, checked in the page, the agent's API and config.json.
const assert = require('node:assert/strict');
const { panelTest } = require('./support/harness');
const { eventually, waitFor } = require('./support/wait');

const npRows = async (page) => page.locator('#netprinters .np-row').evaluateAll((els) => els.map((e) => ({
  title: e.querySelector('.row-title').textContent,
  sub: e.querySelector('.row-sub').textContent,
  button: e.querySelector('button').textContent,
})));

panelTest('a printer added through the form is listed, saved, announced and removable', async (h) => {
  const server = await h.server();
  const existing = await h.printer();
  const agent = await h.signedInAgent(server, {
    network_printers: [{ name: 'Bonprinter', host: '127.0.0.1', port: existing.port }],
  });
  const page = await h.open(agent);

  await eventually(async () => {
    assert.deepEqual(await npRows(page), [
      { title: 'Bonprinter', sub: '127.0.0.1:' + existing.port, button: 'Verwijderen' },
    ]);
    assert.equal(await page.locator('#state-word').textContent(), 'Verbonden');
  });

  // Port left empty: the default 9100.
  await page.locator('#np-host').fill('192.0.2.40');
  await page.locator('#np-name').fill('Keuken');
  await page.locator('#np-add').click();

  await eventually(async () => {
    assert.deepEqual(await npRows(page), [
      { title: 'Bonprinter', sub: '127.0.0.1:' + existing.port, button: 'Verwijderen' },
      { title: 'Keuken', sub: '192.0.2.40:9100', button: 'Verwijderen' },
    ]);
  });
  for (const id of ['#np-host', '#np-port', '#np-name']) {
    assert.equal(await page.locator(id).inputValue(), '', id + ' is emptied');
  }
  assert.deepEqual(agent.readConfig().network_printers, [
    { name: 'Bonprinter', host: '127.0.0.1', port: existing.port },
    { name: 'Keuken', host: '192.0.2.40', port: 9100 },
  ]);

  // The new printer reaches the server with the next hello and gets a row
  // with its ID in the printers card.
  await waitFor(() => {
    const hello = server.lastHello();
    return hello && hello.printers.some((p) => p.key === 'net:192.0.2.40:9100' && p.name === 'Keuken' && p.type === 'network');
  }, { what: 'a hello that reports the new printer' });
  const newRow = page.locator('#printers .printer-row[data-key="net:192.0.2.40:9100"]');
  await eventually(async () => {
    assert.equal(await newRow.locator('.row-title').textContent(), 'Keuken');
    assert.equal(await newRow.locator('.idbox .btn-sm').textContent(), 'Kopieer');
  });

  // A refused printer: the reason under the form, the typed values kept.
  const npError = page.locator('#np-error');
  // Each reason differs from the one before, so that each answer shows.
  const hostReason = 'Vul alleen het IP-adres of de hostnaam in, zonder http:// of poort.';
  const portReason = 'Vul een poort tussen 1 en 65535 in.';
  for (const [host, port, reason] of [
    ['http://192.168.1.50', '9100', hostReason],
    ['192.168.1.50', '99999', portReason],
    ['192.168.1.50:9100', '', hostReason],
    ['192.168.1.50', 'negen', portReason],
    ['192.168.1.50 bar', '', hostReason],
    ['192.168.1.50', '0', portReason],
  ]) {
    await page.locator('#np-host').fill(host);
    await page.locator('#np-port').fill(port);
    await page.locator('#np-add').click();
    await eventually(async () => assert.equal(await npError.textContent(), reason));
    assert.equal(await npError.isVisible(), true);
    assert.equal(await page.locator('#np-host').inputValue(), host);
    assert.equal(await page.locator('#np-port').inputValue(), port);
  }
  assert.equal(agent.readConfig().network_printers.length, 2);

  // A typed port and no name: listed under its host; the error goes.
  await page.locator('#np-host').fill('kassa-printer.local');
  await page.locator('#np-port').fill('9101');
  await page.locator('#np-add').click();
  await eventually(async () => {
    const rows = await npRows(page);
    assert.equal(rows.length, 3);
    assert.deepEqual(rows[2], { title: 'kassa-printer.local', sub: 'kassa-printer.local:9101', button: 'Verwijderen' });
  });
  assert.equal(await npError.isHidden(), true);
  assert.deepEqual(agent.readConfig().network_printers[2], { name: '', host: 'kassa-printer.local', port: 9101 });

  // "Verwijderen" removes exactly that printer, without asking.
  await page.locator('#netprinters .np-row', { hasText: 'Keuken' }).locator('button').click();
  await eventually(async () => {
    assert.deepEqual((await npRows(page)).map((r) => r.title), ['Bonprinter', 'kassa-printer.local']);
  });
  assert.deepEqual(agent.readConfig().network_printers, [
    { name: 'Bonprinter', host: '127.0.0.1', port: existing.port },
    { name: '', host: 'kassa-printer.local', port: 9101 },
  ]);
  await eventually(async () => {
    assert.equal(await newRow.count(), 0);
  });

  await page.locator('#netprinters .np-row', { hasText: 'Bonprinter' }).locator('button').click();
  await eventually(async () => {
    assert.deepEqual((await npRows(page)).map((r) => r.title), ['kassa-printer.local']);
  });
  await page.locator('#netprinters .np-row', { hasText: 'kassa-printer.local' }).locator('button').click();
  await eventually(async () => {
    assert.equal(await page.locator('#netprinters .np-row').count(), 0);
  });
  assert.deepEqual(agent.readConfig().network_printers, []);
  const api = await agent.request('GET', '/api/network-printers');
  assert.equal(api.text.trim(), '[]');
});
