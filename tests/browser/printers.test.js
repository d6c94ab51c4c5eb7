'use strict';
// The "Printers" card: a row per local printer, the server's ID for the
// printers the server knows, the placeholder for the others, copying the ID
// and printing a test receipt.
const assert = require('node:assert/strict');
const net = require('node:net');
const { panelTest, refreshesPass } = require('./support/harness');
const { eventually, waitFor } = require('./support/wait');
const { closedPort } = require('./support/printer');

const rowOf = (page, key) => page.locator('#printers .printer-row[data-key="' + key + '"]');

panelTest('known printers show their server ID, unknown ones "Wordt gemeld…"', async (h) => {
  const server = await h.server();
  const counter = await h.printer();
  const kitchen = await h.printer();
  server.printerFor = (p) => (p.key === counter.key
    ? { id: 4711, key: p.key, name: p.name, label: 'Toonbank', columns: 42, codepage: 'CP858' }
    : null);
  const agent = await h.signedInAgent(server, {
    network_printers: [
      { name: 'Bonprinter', host: '127.0.0.1', port: counter.port },
      { name: 'Keuken', host: '127.0.0.1', port: kitchen.port },
    ],
  });
  const page = await h.open(agent, { permissions: ['clipboard-read', 'clipboard-write'] });

  await eventually(async () => {
    assert.equal(await page.locator('#state-word').textContent(), 'Verbonden');
    assert.equal(await rowOf(page, counter.key).locator('.idval').textContent(), '4711');
  });

  // Rows follow the agent's order of local printers.
  const keys = await page.locator('#printers .printer-row').evaluateAll((els) => els.map((e) => e.dataset.key));
  assert.deepEqual(keys, (await agent.status()).local_printers.map((p) => p.key));
  assert.deepEqual([...keys].sort(), [counter.key, kitchen.key].sort());

  const known = rowOf(page, counter.key);
  assert.equal(await known.locator('.row-title').textContent(), 'Toonbank · Bonprinter');
  assert.equal(await known.locator('.row-title .muted').textContent(), ' · Bonprinter');
  assert.equal(await known.locator('.row-sub').textContent(), 'Netwerk · 42 tekens · CP858');
  assert.equal(await known.locator('.idlabel').textContent(), 'ID');
  assert.equal(await known.locator('.idval').getAttribute('title'), 'Printer-ID voor je kassasysteem');
  assert.equal(await known.locator('button[data-copy]').textContent(), 'Kopieer');
  assert.equal(await known.locator('button[data-test]').textContent(), 'Testbon');
  assert.equal(await known.locator('.idbox-none').count(), 0);

  const unknown = rowOf(page, kitchen.key);
  assert.equal(await unknown.locator('.row-title').textContent(), 'Keuken');
  assert.equal(await unknown.locator('.row-sub').textContent(), 'Netwerk');
  assert.equal(await unknown.locator('.idbox-none').textContent(), 'Wordt gemeld…');
  assert.equal(await unknown.locator('.idbox').count(), 0);
  assert.equal(await unknown.locator('button[data-test]').textContent(), 'Testbon');

  // "Kopieer" puts the ID on the clipboard and says so.
  await known.locator('button[data-copy]').click();
  await eventually(async () => {
    assert.equal(await known.locator('button[data-copy]').textContent(), 'Gekopieerd');
  });
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '4711');
  await eventually(async () => {
    assert.equal(await known.locator('button[data-copy]').textContent(), 'Kopieer');
  });
});

panelTest('without a connection a printer shows "Nog geen ID"', async (h) => {
  const server = await h.server();
  server.helloStatus = 500;
  const printer = await h.printer();
  const agent = await h.signedInAgent(server, {
    network_printers: [{ name: '', host: '127.0.0.1', port: printer.port }],
  });
  const page = await h.open(agent);

  await eventually(async () => {
    assert.equal(await page.locator('#state-word').textContent(), 'Geen verbinding');
    assert.equal(await rowOf(page, printer.key).locator('.idbox-none').textContent(), 'Nog geen ID');
  });
  // A network printer without a name is shown as host and port.
  assert.equal(await rowOf(page, printer.key).locator('.row-title').textContent(), '127.0.0.1:' + printer.port);
  assert.equal(await rowOf(page, printer.key).locator('.idbox').count(), 0);
});

panelTest('without any printer the card says so', async (h) => {
  const server = await h.server();
  const agent = await h.signedInAgent(server);
  const page = await h.open(agent);
  await eventually(async () => {
    assert.equal(await page.locator('#state-word').textContent(), 'Verbonden');
  });
  assert.equal(await page.locator('#printers .printer-row').count(), 0);
  assert.equal(await page.locator('#printers .empty').textContent(),
    'Geen printers gevonden. Voeg de bonnenprinter toe aan het systeem of hieronder als netwerkprinter.');
});

panelTest('"Testbon" prints the test receipt on the TCP printer, or shows why it failed', async (h) => {
  const server = await h.server();
  const printer = await h.printer();
  const deadPort = await closedPort();
  const deadKey = 'net:127.0.0.1:' + deadPort;
  const agent = await h.signedInAgent(server, {
    network_printers: [
      { name: 'Bonprinter', host: '127.0.0.1', port: printer.port },
      { name: 'Uit', host: '127.0.0.1', port: deadPort },
    ],
  });
  const page = await h.open(agent);
  const button = rowOf(page, printer.key).locator('button[data-test]');
  // Click only once the rows have their final shape (with the server's ID).
  await eventually(async () => {
    assert.equal(await page.locator('#printers .idval').count(), 2);
    assert.equal(await button.textContent(), 'Testbon');
  });

  await button.click();
  await eventually(async () => {
    assert.equal(await button.textContent(), 'Verstuurd ✓');
  });
  assert.equal(await page.locator('#test-error').isHidden(), true);
  await waitFor(() => printer.connections.length === 1, { what: 'the test receipt at the printer' });

  const bytes = printer.connections[0];
  const version = (await agent.status()).version;
  const head = Buffer.concat([
    Buffer.from([0x1b, 0x40, 0x1b, 0x74, 0x13, 0x1b, 0x61, 0x01, 0x1b, 0x45, 0x01, 0x1d, 0x21, 0x11]),
    Buffer.from('Quillbark\n'),
    Buffer.from([0x1d, 0x21, 0x00, 0x1b, 0x45, 0x00]),
    Buffer.from('Testbon van de agent\n'),
  ]);
  const tail = Buffer.concat([
    Buffer.from('\nVersie ' + version + '\nEuro-teken: '),
    Buffer.from([0xd5, 0x0a, 0x1b, 0x61, 0x00, 0x1b, 0x64, 0x03, 0x1d, 0x56, 0x42, 0x00]),
  ]);
  assert.equal(bytes.length, 103 + Buffer.byteLength(version));
  assert.deepEqual(bytes.subarray(0, head.length), head);
  assert.deepEqual(bytes.subarray(bytes.length - tail.length), tail);
  const when = bytes.subarray(head.length, bytes.length - tail.length).toString('latin1');
  assert.match(when, /^\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}$/);

  // The button falls back to its own text.
  await eventually(async () => {
    assert.equal(await button.textContent(), 'Testbon');
  });

  // A printer that refuses the connection: the error line names the
  // printer and tells why, and stays while the page redraws.
  const dead = rowOf(page, deadKey).locator('button[data-test]');
  const testError = page.locator('#test-error');
  await dead.click();
  await eventually(async () => {
    assert.equal(await testError.isVisible(), true);
    assert.match(await testError.textContent(), new RegExp('^Uit: verbinden met 127\\.0\\.0\\.1:' + deadPort + ': '));
    assert.equal(await dead.isEnabled(), true);
  });
  assert.equal(await dead.textContent(), 'Testbon');
  await refreshesPass(page);
  assert.equal(await testError.isVisible(), true);

  // A good print afterwards hides the error again.
  await button.click();
  await eventually(async () => {
    assert.equal(await button.textContent(), 'Verstuurd ✓');
    assert.equal(await page.locator('#test-error').isHidden(), true);
  });
  await waitFor(() => printer.connections.length === 2, { what: 'the second test receipt' });
  // Test prints are not print jobs.
  assert.deepEqual((await agent.status()).recent, null);
  assert.equal(server.results.length, 0);

  // An error does not outlive a sign-out and a new sign-in.
  await dead.click();
  await eventually(async () => assert.equal(await testError.isVisible(), true));
  const json = { 'X-Quillbark': '1', 'Content-Type': 'application/json' };
  assert.equal((await agent.request('POST', '/api/logout', { body: '{}', headers: json })).status, 200);
  await eventually(async () => assert.equal(await page.locator('#login-card').isVisible(), true));
  const login = await agent.request('POST', '/api/login', {
    body: JSON.stringify({ server_url: server.url, email: 'anna@example.nl', password: 'geheim' }), headers: json });
  assert.equal(login.status, 200, login.text);
  await eventually(async () => assert.equal(await page.locator('#state-word').textContent(), 'Verbonden'));
  assert.equal(await testError.isHidden(), true);
});

panelTest('a printer out of paper says so under its row; a ready one shows nothing', async (h) => {
  const server = await h.server();
  const empty = await h.printer();
  empty.statusAnswers = { 1: 0x1e, 2: 0x32, 4: 0x72 };
  const ready = await h.printer();
  ready.statusAnswers = { 1: 0x16, 2: 0x12, 4: 0x12 };
  const agent = await h.signedInAgent(server, {
    network_printers: [
      { name: 'Bonprinter', host: '127.0.0.1', port: empty.port },
      { name: 'Keuken', host: '127.0.0.1', port: ready.port },
    ],
  });
  const page = await h.open(agent);

  const state = rowOf(page, empty.key).locator('.row-state');
  await eventually(async () => {
    assert.equal(await state.getAttribute('data-state'), 'paper_out');
  });
  assert.match(await state.textContent(), /^Papier op · sinds \d\d-\d\d(-\d{4})?,? \d\d:\d\d:\d\d$/);
  assert.equal(await state.evaluate((el) => el.classList.contains('is-danger')), true);
  assert.equal(await rowOf(page, ready.key).locator('.row-state').count(), 0);
  // Asking was all that happened: nothing was printed.
  assert.equal(empty.connections.length, 0);
  assert.ok(empty.probes >= 1);

  const answer = await agent.request('GET', '/api/printer-states');
  assert.equal(answer.status, 200);
  const byKey = Object.fromEntries(answer.json.states.map((s) => [s.key, s]));
  assert.equal(byKey[empty.key].text, 'Papier op');
  assert.equal(byKey[ready.key].state, 'ok');
});

panelTest('jobs that wait for a printer show on its row as "N wachtend"', async (h) => {
  const server = await h.server();
  const bar = await h.printer();
  // A kitchen printer that takes the connection and never reads.
  const held = new Set();
  const kitchen = net.createServer((sock) => {
    sock.pause();
    sock.on('error', () => {});
    held.add(sock);
  });
  await new Promise((resolve) => kitchen.listen(0, '127.0.0.1', resolve));
  const port = kitchen.address().port;
  const key = 'net:127.0.0.1:' + port;
  let plugged = true;
  const unplug = () => {
    if (!plugged) return;
    plugged = false;
    for (const s of held) s.destroy();
    kitchen.close();
  };
  try {
    const agent = await h.signedInAgent(server, {
      network_printers: [
        { name: 'Keuken', host: '127.0.0.1', port },
        { name: 'Bar', host: '127.0.0.1', port: bar.port },
      ],
    });
    const page = await h.open(agent);
    await eventually(async () => {
      assert.equal(await page.locator('#state-word').textContent(), 'Verbonden');
    });
    // More than the connection's buffers hold: the first job stays printing.
    const big = Buffer.alloc(8 << 20, 0x41).toString('base64');
    const small = Buffer.from('Keukenbon\n').toString('base64');
    server.queueJob({ id: 61, printer_key: key, title: 'Keukenbon 61', content_type: 'raw', copies: 1, data_base64: big });
    server.queueJob({ id: 62, printer_key: key, title: 'Keukenbon 62', content_type: 'raw', copies: 3, data_base64: small });
    server.queueJob({ id: 63, printer_key: key, title: 'Keukenbon 63', content_type: 'raw', copies: 1, data_base64: small });
    server.queueJob({ id: 64, printer_key: bar.key, title: 'Barbon 64', content_type: 'raw', copies: 1, data_base64: small });

    const queue = rowOf(page, key).locator('.row-queue');
    await eventually(async () => {
      assert.equal(await queue.textContent(), '2 wachtend');
    });
    assert.equal(await rowOf(page, bar.key).locator('.row-queue').count(), 0);
    await eventually(async () => assert.equal(bar.connections.length, 1)); // the bar prints all the same
    const status = await agent.status();
    assert.equal(status.queues.length, 1);
    assert.equal(status.queues[0].key, key);
    assert.equal(status.queues[0].waiting, 2);
    assert.match(status.queues[0].since, /^\d{4}-\d\d-\d\dT/);

    // The kitchen printer is unplugged: its jobs end and the count goes.
    unplug();
    await eventually(async () => {
      assert.equal(await queue.count(), 0);
    });
  } finally {
    unplug();
  }
});
