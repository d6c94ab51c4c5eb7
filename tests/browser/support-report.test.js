'use strict';
// "Diagnose kopiëren": the support report on the clipboard, with the
// sign-in named and the token kept out.
const assert = require('node:assert/strict');
const { panelTest } = require('./support/harness');
const { eventually } = require('./support/wait');

panelTest('"Diagnose kopiëren" copies the report without the token', async (h) => {
  const server = await h.server();
  const agent = await h.signedInAgent(server);
  const token = JSON.parse(require('node:fs').readFileSync(agent.configPath, 'utf8')).token;
  const page = await h.open(agent, { permissions: ['clipboard-read', 'clipboard-write'] });
  await eventually(async () => assert.equal(await page.locator('#state-word').textContent(), 'Verbonden'));

  const button = page.locator('#diagnose-btn');
  assert.equal(await button.textContent(), 'Diagnose kopiëren');
  await button.click();
  await eventually(async () => assert.equal(await button.textContent(), 'Gekopieerd'));
  const report = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(report, /^Quillbark-diagnose, gemaakt /);
  assert.match(report, /\ntoken: +aanwezig\n/);
  assert.match(report, new RegExp('\\nAccount: +' + server.user.email.replace(/\./g, '\\.') + '\\n'));
  assert.match(report, /\nVerbinding: +verbonden\n/);
  assert.ok(token && !report.includes(token), 'the token is in the report');
  await eventually(async () => assert.equal(await button.textContent(), 'Diagnose kopiëren'));
});
