'use strict';
// The page when the agent stops answering: a banner above a greyed page
// whose controls are off, until the agent answers again.
const assert = require('node:assert/strict');
const { panelTest, refreshesPass } = require('./support/harness');
const { eventually } = require('./support/wait');

const GONE = 'Quillbark reageert niet op deze computer';

// The controls of the page that can be used, by id or text.
const enabledControls = (page) => page.evaluate(() =>
  [...document.querySelectorAll('button, input, select, textarea')]
    .filter((el) => !el.matches(':disabled'))
    .map((el) => el.id || el.textContent));

panelTest('a stopped agent puts a banner over the greyed page until it answers again', async (h) => {
  const server = await h.server();
  const printer = await h.printer();
  server.printerFor = (p) => ({ id: 4711, key: p.key, name: p.name, label: 'Toonbank', columns: 42, codepage: 'CP858' });
  const agent = await h.signedInAgent(server, {
    network_printers: [{ name: 'Bonprinter', host: '127.0.0.1', port: printer.port }],
  });
  const page = await h.open(agent);
  const banner = page.locator('#gone-banner');
  const view = page.locator('#main-view');
  const testButton = page.locator('button[data-test]');
  await eventually(async () => {
    assert.equal(await page.locator('#state-word').textContent(), 'Verbonden');
    assert.equal(await page.locator('#printers .idval').textContent(), '4711');
  });
  assert.equal(await banner.isHidden(), true);
  assert.equal(await testButton.isEnabled(), true);
  const before = await enabledControls(page);

  await agent.stop('SIGKILL');
  await eventually(async () => {
    assert.equal(await banner.isVisible(), true);
  }, { timeout: 10000 });
  assert.equal(await banner.textContent(), GONE);
  assert.equal(await banner.getAttribute('role'), 'alert');
  assert.match(await view.getAttribute('class'), /\bis-gone\b/);
  assert.deepEqual(await enabledControls(page), []);
  await assert.rejects(testButton.click({ timeout: 500 }), /not enabled|Timeout/);

  await agent.restart();
  await eventually(async () => {
    assert.equal(await banner.isHidden(), true);
  });
  assert.doesNotMatch(await view.getAttribute('class'), /\bis-gone\b/);
  // The page draws from the new agent's answers, with the controls as before.
  await refreshesPass(page, 1);
  await eventually(async () => {
    assert.equal(await page.locator('#state-word').textContent(), 'Verbonden');
    assert.equal(await page.locator('#printers .idval').textContent(), '4711');
    assert.deepEqual(await enabledControls(page), before);
  });

  await testButton.click();
  await eventually(async () => {
    assert.equal(await testButton.textContent(), 'Verstuurd ✓');
  });
});
