'use strict';
// The README's demo road in the browser, as a newcomer walks it: sign in on
// the panel with the demo account, add the virtual printer, send the receipt
// from the demo server's page and see it there, euro signs and all.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const assert = require('node:assert/strict');
const { panelTest } = require('./support/harness');
const { eventually, waitFor } = require('./support/wait');

const DEFAULT_DEMO = path.resolve(__dirname, '../../build/linux/src/demo/quillbark-demo-server');

// The demo server on ports the system picks; its addresses from its start text.
async function startDemoServer(h) {
  const bin = process.env.QB_DEMO_SERVER || DEFAULT_DEMO;
  if (!fs.existsSync(bin)) throw new Error('quillbark-demo-server not found at ' + bin + ' (build it, or set QB_DEMO_SERVER)');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-demo-'));
  const proc = spawn(bin, ['--listen', '127.0.0.1:0', '--printer', '127.0.0.1:0', '--receipts', dir],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  proc.stdout.on('data', (c) => { output += c.toString('utf8'); });
  proc.stderr.on('data', (c) => { output += c.toString('utf8'); });
  h.closers.push(() => {
    proc.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  await waitFor(() => /^Stoppen/m.test(output), { what: 'the demo server to start: ' + output });
  return {
    url: output.match(/Serveradres: +(http:\/\/[0-9.:]+)/)[1],
    printer: output.match(/Bonprinter: +([0-9.]+):([0-9]+)/).slice(1),
    output: () => output,
  };
}

panelTest('the demo road: sign in, add the virtual printer, send a receipt and see it', async (h) => {
  const demo = await startDemoServer(h);
  const agent = await h.agent({});
  const panel = await h.open(agent);

  await panel.locator('#login-server').fill(demo.url);
  await panel.locator('#login-email').fill('demo@quillbark.test');
  await panel.locator('#login-password').fill('demo');
  await panel.locator('#login-btn').click();
  await eventually(async () => {
    assert.equal(await panel.locator('#state-word').textContent(), 'Verbonden');
  });
  await panel.locator('#np-host').fill(demo.printer[0]);
  await panel.locator('#np-port').fill(demo.printer[1]);
  await panel.locator('#np-add').click();

  const page = await h.blankPage();
  await page.goto(demo.url + '/');
  const key = 'net:' + demo.printer.join(':');
  await eventually(async () => {
    const rows = await page.locator('#printers tr').evaluateAll((els) => els.map((e) => e.textContent));
    assert.equal(rows.length, 1);
    assert.match(rows[0], new RegExp(key.replace(/\./g, '\\.')));
    assert.equal(await page.locator('#send').isEnabled(), true);
  }, { timeout: 30000 });

  await page.locator('#send').click();
  await eventually(async () => {
    assert.match(await page.locator('#status').textContent(), /^Job \d+: done$/);
    const receipts = await page.locator('#receipts .receipt').evaluateAll((els) => els.map((e) => e.textContent));
    assert.equal(receipts.length, 1);
    assert.match(receipts[0], /Totaal {12}€ 7,00/);
  }, { timeout: 30000 });
  assert.match(demo.output(), /job \d+ geprint/);
});
