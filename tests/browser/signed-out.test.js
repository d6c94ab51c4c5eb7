'use strict';
// The signed-out face of the panel: the login form, its prefill from the
// saved configuration, the notice after a revoked token, and login errors.
const assert = require('node:assert/strict');
const { panelTest, refreshesPass } = require('./support/harness');
const { eventually } = require('./support/wait');
const { closedPort } = require('./support/printer');

const REVOKED_NOTICE = 'Deze computer is afgemeld (token ingetrokken of verlopen). Log opnieuw in.';

panelTest('a fresh agent shows an empty login form without admin button', async (h) => {
  const agent = await h.agent({});
  const page = await h.open(agent);

  assert.equal(await page.locator('#login-card').isVisible(), true);
  assert.equal(await page.locator('#status-view').isHidden(), true);
  assert.equal(await page.locator('#admin-btn').isHidden(), true);
  assert.equal(await page.locator('#login-notice').isHidden(), true);
  assert.equal(await page.locator('#login-error').isHidden(), true);
  assert.equal(await page.locator('#team-field').isHidden(), true);
  for (const id of ['#login-server', '#login-email', '#login-password', '#login-device']) {
    assert.equal(await page.locator(id).inputValue(), '', id);
  }
  assert.equal(await page.locator('#login-btn').textContent(), 'Inloggen');
  assert.equal(await page.title(), 'Quillbark');
  assert.equal(await page.locator('#version').textContent(), 'Versie 0.2.1');
  assert.equal(await page.locator('#paths').textContent(),
    'Config: ' + agent.configPath + '  ·  Log: ' + agent.dir + '/Quillbark/logs/quillbark-agent.log');
});

panelTest('saved server, e-mail and device name prefill the form; typing is never overwritten', async (h) => {
  const server = await h.server();
  const agent = await h.agent({
    server_url: server.url,
    user_email: 'kassa@bakkerij.nl',
    device_name: 'Kassa voorzijde',
  });
  const page = await h.open(agent);

  await eventually(async () => {
    assert.equal(await page.locator('#login-server').inputValue(), server.url);
    assert.equal(await page.locator('#login-email').inputValue(), 'kassa@bakkerij.nl');
    assert.equal(await page.locator('#login-device').inputValue(), 'Kassa voorzijde');
  });
  assert.equal(await page.locator('#admin-btn').isVisible(), true);
  assert.equal(await page.locator('#admin-btn').textContent(), 'Beheerpaneel');

  // The user empties one field and edits another; redraws keep both.
  await page.locator('#login-email').fill('');
  await page.locator('#login-device').fill('Kassa achter');
  await refreshesPass(page, 2);
  assert.equal(await page.locator('#login-email').inputValue(), '');
  assert.equal(await page.locator('#login-device').inputValue(), 'Kassa achter');
  assert.equal(await page.locator('#login-server').inputValue(), server.url);

  // "Beheerpaneel" opens the server's admin page in a new tab, without a
  // way back to the panel.
  const [popup] = await Promise.all([
    page.context().waitForEvent('page'),
    page.locator('#admin-btn').click(),
  ]);
  await popup.waitForLoadState();
  assert.equal(popup.url(), server.url + '/admin');
  assert.equal(await popup.evaluate(() => window.opener), null);
});

panelTest('a revoked token turns the status view into the login form with the notice', async (h) => {
  const server = await h.server();
  const agent = await h.signedInAgent(server);
  const page = await h.open(agent);

  await eventually(async () => {
    assert.equal(await page.locator('#state-word').textContent(), 'Verbonden');
  });

  server.revokeAll();

  await eventually(async () => {
    assert.equal(await page.locator('#login-card').isVisible(), true);
    assert.equal(await page.locator('#login-notice').isVisible(), true);
    assert.equal(await page.locator('#login-notice').textContent(), REVOKED_NOTICE);
  });
  assert.equal(await page.locator('#status-view').isHidden(), true);
  assert.equal(await page.locator('#login-server').inputValue(), server.url);
  assert.equal(await page.locator('#login-email').inputValue(), server.user.email);
  const status = await agent.status();
  assert.equal(status.logged_in, false);
  assert.equal(status.notice, REVOKED_NOTICE);
  assert.equal(agent.readConfig().token, '');

  // Signing in again clears the notice.
  await page.locator('#login-password').fill('geheim');
  await page.locator('#login-btn').click();
  await eventually(async () => {
    assert.equal(await page.locator('#status-view').isVisible(), true);
    assert.equal(await page.locator('#state-word').textContent(), 'Verbonden');
  });
  assert.equal((await agent.status()).notice, '');
});

panelTest('login failures show the server message, an unreachable server, or the fall-back text', async (h) => {
  const server = await h.server();
  const agent = await h.agent({});
  const page = await h.open(agent);

  const submit = async () => {
    await page.locator('#login-btn').click();
    await eventually(async () => {
      assert.equal(await page.locator('#login-btn').isEnabled(), true);
      assert.equal(await page.locator('#login-btn').textContent(), 'Inloggen');
    });
  };

  await page.locator('#login-server').fill(server.url);
  await page.locator('#login-email').fill('anna@example.nl');
  await page.locator('#login-password').fill('fout');

  server.loginAnswer = () => ({ status: 401, json: { message: 'E-mailadres of wachtwoord klopt niet.' } });
  await submit();
  await eventually(async () => {
    assert.equal(await page.locator('#login-error').isVisible(), true);
    assert.equal(await page.locator('#login-error').textContent(), 'E-mailadres of wachtwoord klopt niet.');
  });

  // A team-choice answer without teams is no choice: the fall-back text.
  server.loginAnswer = () => ({ status: 409, json: { message: '', teams: null } });
  await submit();
  await eventually(async () => {
    assert.equal(await page.locator('#login-error').textContent(), 'Inloggen mislukt.');
  });
  assert.equal(await page.locator('#team-field').isHidden(), true);

  const port = await closedPort();
  await page.locator('#login-server').fill('http://127.0.0.1:' + port);
  await submit();
  await eventually(async () => {
    assert.match(await page.locator('#login-error').textContent(), /^Server niet bereikbaar: /);
  });

  assert.equal(await page.locator('#login-card').isVisible(), true);
  const status = await agent.status();
  assert.equal(status.logged_in, false);
  assert.equal(status.server_url, '', 'a failed sign-in saves nothing');
});
