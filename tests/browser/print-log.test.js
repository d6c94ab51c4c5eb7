'use strict';
// The "Printlog" card, filled by real jobs: the fake print server hands them
// out, the agent prints them on a TCP printer (or fails to), and the page
// shows the rows of the print log. Also the plain-browser fall-backs of the
// last cards.
const fs = require('node:fs');
const assert = require('node:assert/strict');
const { panelTest, refreshesPass, TIMEZONE } = require('./support/harness');
const { eventually, waitFor } = require('./support/wait');
const { closedPort } = require('./support/printer');

const logRows = async (page) => page.locator('#printlog .log-row').evaluateAll((els) => els.map((e) => ({
  title: e.querySelector('.row-title').textContent,
  sub: e.querySelector('.row-sub').textContent,
  badge: e.querySelector('.badge').textContent,
  badgeClass: e.querySelector('.badge').className,
})));

// The time of an entry as the page writes it, in the browser's time zone.
function shownTime(at) {
  return new Date(at).toLocaleString('nl-NL', {
    timeZone: TIMEZONE, day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit',
  });
}

panelTest('printed and failed jobs appear in the print log with copies, error and outcome', async (h) => {
  const server = await h.server();
  const printer = await h.printer();
  server.printerFor = (p, i) => ({
    id: 200 + i, key: p.key, name: p.name, label: p.name === 'Bonprinter' ? 'Toonbank' : null, columns: 42, codepage: 'CP858',
  });
  const deadPort = await closedPort();
  const deadKey = 'net:127.0.0.1:' + deadPort;
  const agent = await h.signedInAgent(server, {
    network_printers: [
      { name: 'Bonprinter', host: '127.0.0.1', port: printer.port },
      { name: 'Uit', host: '127.0.0.1', port: deadPort },
    ],
  });
  const page = await h.open(agent);

  await eventually(async () => {
    assert.equal(await page.locator('#state-word').textContent(), 'Verbonden');
  });
  assert.equal(await page.locator('#printlog .empty').textContent(),
    'Nog niets geprint met dit account op deze computer.');

  const receipt = Buffer.from('\x1b@Bon 501\n\x1dVB\x00', 'latin1');
  server.queueJob({
    id: 501, printer_key: printer.key, title: 'Bon 501', content_type: 'raw',
    copies: 3, data_base64: receipt.toString('base64'),
  });
  server.queueJob({
    id: 502, printer_key: deadKey, title: 'Bon 502', content_type: 'raw',
    copies: 1, data_base64: Buffer.from('x').toString('base64'),
  });
  server.queueJob({
    id: 503, printer_key: printer.key, title: '', content_type: 'raw',
    copies: 1, data_base64: receipt.toString('base64'),
  });

  await waitFor(() => server.results.length === 3, { what: 'three result reports' });
  const byId = Object.fromEntries(server.results.map((r) => [r.id, r.body]));
  assert.deepEqual(byId[501], { status: 'done' });
  assert.equal(byId[502].status, 'failed');
  assert.match(byId[502].error, /^verbinden met 127\.0\.0\.1:\d+: /);
  assert.deepEqual(byId[503], { status: 'done' });
  // Three copies of 501 and one of 503 reached the printer, each on its own connection.
  await waitFor(() => printer.connections.length === 4, { what: 'four connections at the printer' });
  for (const c of printer.connections) assert.deepEqual(c, receipt);

  const recent = await waitFor(async () => {
    const s = await agent.status();
    return s.recent && s.recent.length === 3 ? s.recent : null;
  }, { what: 'three print-log entries in the status' });

  await eventually(async () => {
    assert.equal((await logRows(page)).length, 3);
  });
  const rows = await logRows(page);
  // Newest first, in the print log's order. 501 and 503 share a printer, so
  // 503 comes before 501; 502's printer prints beside theirs, so its place
  // between them is the order in which they ended.
  assert.deepEqual(rows.map((r) => r.title), recent.map((e) => (e.title || 'Job ' + e.id) + ' #' + e.id));
  const at = (id) => shownTime(recent.find((e) => e.id === id).at);
  const row = (id) => rows.find((r) => r.title.endsWith('#' + id));
  assert.ok(rows.indexOf(row(503)) < rows.indexOf(row(501)));
  assert.deepEqual(row(503), {
    title: 'Job 503 #503',
    sub: 'Toonbank · ' + at(503),
    badge: 'Geprint',
    badgeClass: 'badge is-ok',
  });
  assert.equal(row(502).title, 'Bon 502 #502');
  assert.equal(row(502).sub, 'Uit · ' + at(502) + ' · ' + byId[502].error);
  assert.equal(row(502).badge, 'Mislukt');
  assert.equal(row(502).badgeClass, 'badge is-danger');
  assert.deepEqual(row(501), {
    title: 'Bon 501 #501',
    sub: 'Toonbank · ' + at(501) + ' · 3×',
    badge: 'Geprint',
    badgeClass: 'badge is-ok',
  });
  // Day, month and time only, Dutch style.
  assert.match(at(501), /^\d{2}-\d{2}(,)? \d{2}:\d{2}:\d{2}$/);
  assert.equal(await page.locator('#printlog .muted').first().textContent(), '#' + recent[0].id);

  // The rows come from the CSV print log in the agent's data folder.
  const csv = fs.readFileSync((await agent.status()).print_log_path, 'utf8');
  assert.match(csv, /;501;Bon 501;Toonbank;\d+;3;geprint;;/);
  assert.match(csv, /;502;Bon 502;Uit;1;1;mislukt;verbinden met /);
});

panelTest('in a plain browser the page asks nothing of the desktop, hides the autostart switch and shows the log path to copy', async (h) => {
  const server = await h.server();
  const agent = await h.signedInAgent(server);
  const asked = [];
  const notFound = [];
  const page = await h.open(agent, {
    permissions: ['clipboard-read', 'clipboard-write'],
    beforeLoad: (p) => {
      p.on('request', (req) => asked.push(new URL(req.url()).pathname));
      // The browser's own question for a favicon aside.
      p.on('console', (m) => {
        if (/404/.test(m.text()) && !m.location().url.endsWith('/favicon.ico')) notFound.push(m.location().url);
      });
    },
  });
  await eventually(async () => {
    assert.equal(await page.locator('#status-view').isVisible(), true);
  });
  await refreshesPass(page);

  // The desktop's routes are not asked for, so the console shows no 404.
  assert.ok(asked.includes('/api/status'), asked.join(' '));
  assert.deepEqual(asked.filter((p) => p.startsWith('/desktop/')), []);
  assert.deepEqual(notFound, []);

  assert.equal(await page.locator('#autostart-row').isHidden(), true);
  assert.equal(await page.locator('#last-spacer').evaluate((el) => el.hidden), false);
  assert.equal(await page.locator('#logout-btn').isVisible(), true);

  // "Logbestand openen" shows where the file is, and "Kopiëren" copies it.
  const status = await agent.status();
  assert.ok(status.print_log_path.endsWith('/Quillbark/logs/print-log.csv'), status.print_log_path);
  assert.equal(await page.locator('#printlog-path-box').isHidden(), true);
  await page.locator('#open-log-btn').click();
  await page.locator('#printlog-path-box').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#printlog-path-line').textContent(),
    'Open dit bestand met een spreadsheet- of tekstprogramma:');
  assert.equal(await page.locator('#printlog-path').textContent(), status.print_log_path);
  const copy = page.locator('#printlog-copy');
  assert.equal(await copy.textContent(), 'Kopiëren');
  await copy.click();
  await eventually(async () => assert.equal(await copy.textContent(), 'Gekopieerd'));
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), status.print_log_path);
  await eventually(async () => assert.equal(await copy.textContent(), 'Kopiëren'));
});
