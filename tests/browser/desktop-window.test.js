'use strict';
// The desktop window as Windows shows it: Chromium in app mode, started with
// the window's arguments, on the desktop's private origin in front of an
// agent that runs as a service. The page knows it is in the desktop window,
// "Kopieer" and "Diagnose kopiëren" reach the desktop's clipboard, "Logbestand
// openen" the desktop's opener, and a page from another
// loopback port in the same browser cannot switch the start at log-on.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { panelTest, CHROMIUM, CHROMIUM_ARGS, TIMEZONE, playwright } = require('./support/harness');
const { eventually, waitFor } = require('./support/wait');

const HOST = process.env.QB_WINDOW_HOST
  || path.resolve(__dirname, '../../build/linux/tests/desktop/quillbark-window-host');

// The private origin of a desktop whose backend is the agent with this
// configuration; lines holds what it reports.
async function startWindowHost(h, configPath) {
  if (!fs.existsSync(HOST)) throw new Error('quillbark-window-host not found at ' + HOST + ' (build it, or set QB_WINDOW_HOST)');
  const proc = spawn(HOST, [configPath], { stdio: ['pipe', 'pipe', 'inherit'] });
  const host = { lines: [] };
  readline.createInterface({ input: proc.stdout }).on('line', (l) => host.lines.push(l));
  h.closers.push(() => new Promise((resolve) => {
    proc.on('exit', resolve);
    proc.stdin.end();
    setTimeout(() => proc.kill(), 5000);
  }));
  await waitFor(() => host.lines.some((l) => l.startsWith('address ')), { what: 'the private origin' });
  host.address = host.lines.find((l) => l.startsWith('address ')).slice('address '.length);
  host.origin = new URL(host.address).origin;
  return host;
}

// A page on another loopback port that tries to switch the start at log-on
// as soon as it loads, and writes what happened into window.__results.
function startAttackSite(h, target) {
  const t = JSON.stringify(target);
  const html = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Andere site</title></head><body>
<iframe name="sink"></iframe>
<form id="f" method="POST" target="sink" enctype="text/plain"><input name='{"enabled":true,"x":"' value='"}'></form>
<script>
window.__results = {};
async function attempt(name, fn) {
  try { window.__results[name] = await fn(); } catch (e) { window.__results[name] = 'blocked: ' + e.name; }
}
(async () => {
  await attempt('withHeader', async () => {
    const r = await fetch(${t} + '/desktop/autostart', { method: 'POST', credentials: 'include',
      headers: { 'X-Quillbark': '1', 'Content-Type': 'application/json' }, body: '{"enabled":true}' });
    return 'answered ' + r.status;
  });
  await attempt('noCors', async () => {
    const r = await fetch(${t} + '/desktop/autostart', { method: 'POST', mode: 'no-cors', credentials: 'include',
      body: '{"enabled":true}' });
    return 'sent, ' + r.type;
  });
  await attempt('readInfo', async () => {
    const r = await fetch(${t} + '/desktop/info', { credentials: 'include' });
    return 'read: ' + (await r.text());
  });
  const form = document.getElementById('f');
  form.action = ${t} + '/desktop/autostart';
  const sink = document.getElementsByName('sink')[0];
  const loaded = new Promise((resolve) => sink.addEventListener('load', resolve, { once: true }));
  form.submit();
  await loaded;
  window.__results.form = 'submitted';
  window.__done = true;
})();
</script></body></html>`;
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  h.closers.push(() => new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  }));
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve('http://127.0.0.1:' + server.address().port + '/')));
}

panelTest('the app window on the private origin, in front of a service', async (h) => {
  const server = await h.server();
  const printer = await h.printer();
  server.printerFor = (p) => ({ id: 4711, key: p.key, name: p.name, label: 'Toonbank', columns: 42, codepage: 'CP858' });
  const agent = await h.signedInAgent(server, {
    network_printers: [{ name: 'Bonprinter', host: '127.0.0.1', port: printer.port }],
  });
  const host = await startWindowHost(h, agent.configPath);

  // The browser as the desktop program starts it.
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quillbark-window-'));
  const context = await playwright.chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    args: [...CHROMIUM_ARGS, '--app=' + host.address, '--window-size=520,760',
      '--no-default-browser-check'],
    locale: 'nl-NL',
    timezoneId: TIMEZONE,
    viewport: null,
  });
  h.closers.push(async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  });
  context.setDefaultTimeout(15000);
  await waitFor(() => context.pages().some((p) => p.url().startsWith(host.origin)), { what: 'the app window' });
  const page = context.pages().find((p) => p.url().startsWith(host.origin));
  h.watch(page);

  // The launch address has become a cookie and the page is at "/".
  await eventually(async () => assert.equal(page.url(), host.origin + '/'));
  await page.locator('#app').waitFor({ state: 'visible' });
  const cookies = await context.cookies(host.origin);
  assert.deepEqual(cookies.map((c) => [c.name, c.httpOnly, c.sameSite]), [['quillbark_session', true, 'Strict']]);
  await eventually(async () => {
    assert.match(await page.locator('#version').textContent(), /via Quillbark-service$/);
  });

  // "Kopieer" puts the printer's ID on the desktop's clipboard.
  const copy = page.locator('button[data-copy]');
  await eventually(async () => assert.equal(await copy.textContent(), 'Kopieer'));
  await copy.click();
  await waitFor(() => host.lines.includes('clipboard 4711'), { what: 'the ID on the clipboard' });
  await eventually(async () => assert.equal(await copy.textContent(), 'Gekopieerd'));
  // So does "Diagnose kopiëren", with the service's report.
  await page.locator('#diagnose-btn').click();
  await waitFor(() => host.lines.some((l) => l.startsWith('clipboard Quillbark-diagnose')) &&
    host.lines.some((l) => /^token: +aanwezig$/.test(l)), { what: 'the report with the token named as present' });

  // "Logbestand openen" goes to the desktop, which says why it opens nothing.
  await page.locator('#open-log-btn').click();
  await eventually(async () => {
    assert.equal(await page.locator('#printlog-path-line').textContent(), 'er is nog niets geprint op deze computer');
  });
  assert.equal(await page.locator('#printlog-path-row').isHidden(), true);

  // Another site in the same browser gets nothing done or read.
  const attack = await context.newPage();
  h.watch(attack);
  await attack.goto(await startAttackSite(h, host.origin));
  await waitFor(() => attack.evaluate(() => window.__done === true), { what: 'the attack page' });
  const results = await attack.evaluate(() => window.__results);
  assert.match(results.withHeader, /^blocked/);
  assert.match(results.readInfo, /^blocked/);
  assert.equal(results.noCors, 'sent, opaque');
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.deepEqual(host.lines.filter((l) => l.startsWith('autostart')), []);
});
