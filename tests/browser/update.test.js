'use strict';
// The notice of a newer version: a feed signed by the tests' key shows it
// on the page and in `quillbark-agent status`; a feed signed by another key
// shows nothing there, and the support report says why.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { panelTest } = require('./support/harness');
const { eventually } = require('./support/wait');

const FEEDS = process.env.QB_UPDATE_FEEDS ||
  path.resolve(__dirname, '../../build/linux/tests/core/update/feeds');

// A web server with feed.json and feed.json.sig: the feed of that name.
async function feedServer(h, name) {
  const files = {
    '/feed.json': fs.readFileSync(path.join(FEEDS, name + '.json')),
    '/feed.json.sig': fs.readFileSync(path.join(FEEDS, name + '.json.sig')),
  };
  const server = http.createServer((req, res) => {
    const body = files[req.url];
    res.writeHead(body ? 200 : 404, { 'Content-Type': 'application/octet-stream' });
    res.end(body || '');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  h.closers.push(() => new Promise((resolve) => server.close(resolve)));
  return 'http://127.0.0.1:' + server.address().port + '/feed.json';
}

panelTest('a signed feed of a newer version shows on the page and in status', async (h) => {
  const server = await h.server();
  const feed = await feedServer(h, 'good');
  const agent = await h.signedInAgent(server, { update_feed: feed }, { testAgent: true });
  const page = await h.open(agent);

  await eventually(async () => {
    assert.equal(await page.locator('#update-notice').isVisible(), true);
  });
  assert.equal(await page.locator('#update-text').textContent(), 'Nieuwe versie 0.2.2 beschikbaar: ');
  assert.equal(await page.locator('#update-install').textContent(), 'sudo apt update && sudo apt install quillbark');
  assert.equal(await page.locator('#update-link').isHidden(), true);

  const status = spawnSync(process.env.QB_AGENT, ['status', '--config', agent.configPath], { encoding: 'utf8' });
  assert.equal(status.status, 0, status.stderr);
  assert.match(status.stdout,
    /\nUpdate: {7}Nieuwe versie 0\.2\.2 beschikbaar: sudo apt update && sudo apt install quillbark\n/);
});

panelTest('a feed signed by another key shows no notice, and the report says why', async (h) => {
  const server = await h.server();
  const feed = await feedServer(h, 'other');
  const agent = await h.signedInAgent(server, { update_feed: feed }, { testAgent: true });
  const page = await h.open(agent);

  await eventually(async () => {
    const r = await agent.request('GET', '/api/diagnose', { headers: { 'X-Quillbark': '1' } });
    assert.match(r.text,
      /\nLaatste update-controle: update geweigerd: de handtekening van de updatefeed klopt niet/);
  });
  assert.equal(await page.locator('#update-notice').isHidden(), true);
  assert.match(agent.output, /update geweigerd: de handtekening van de updatefeed klopt niet/);
});
