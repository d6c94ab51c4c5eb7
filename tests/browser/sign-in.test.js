'use strict';
// Signing in from the panel, with the team choice of an account in several
// teams, and the status view that follows.
const assert = require('node:assert/strict');
const { panelTest, refreshesPass } = require('./support/harness');
const { eventually, waitFor } = require('./support/wait');

panelTest('sign-in with a team choice ends in the connected status view', async (h) => {
  const server = await h.server();
  server.teams = [{ id: 7, name: 'Bakkerij Noord' }, { id: 9, name: 'Bakkerij Zuid' }];
  server.device = { id: 31, name: 'Kassa 1' };
  const agent = await h.agent({});
  const page = await h.open(agent);

  await page.locator('#login-server').fill(server.url + '/');
  await page.locator('#login-email').fill('  anna@example.nl ');
  await page.locator('#login-password').fill(' geheim ');
  await page.locator('#login-device').fill('Kassa voorzijde');
  assert.equal(await page.locator('#team-hint').isHidden(), true);
  await page.locator('#login-btn').click();

  // The server asks for a team: the page offers them, says why above the
  // list, and renames its button.
  await eventually(async () => {
    assert.equal(await page.locator('#team-field').isVisible(), true);
    assert.equal(await page.locator('#login-btn').textContent(), 'Koppelen aan team');
  });
  assert.equal(await page.locator('#team-hint').isVisible(), true);
  assert.equal(await page.locator('#team-hint').textContent(),
    'Dit account hoort bij meerdere teams. Kies het team van deze computer.');
  const hintBox = await page.locator('#team-hint').boundingBox();
  const listBox = await page.locator('#login-team').boundingBox();
  assert.ok(hintBox.y + hintBox.height <= listBox.y, 'the sentence stands above the list');
  const options = await page.locator('#login-team option').evaluateAll(
    (els) => els.map((o) => ({ value: o.value, text: o.textContent })));
  assert.deepEqual(options, [{ value: '7', text: 'Bakkerij Noord' }, { value: '9', text: 'Bakkerij Zuid' }]);
  assert.equal(await page.locator('#login-card').isVisible(), true);
  assert.equal(await page.locator('#login-error').isHidden(), true);

  await page.locator('#login-team').selectOption('9');
  await page.locator('#login-btn').click();

  await eventually(async () => {
    assert.equal(await page.locator('#status-view').isVisible(), true);
    assert.equal(await page.locator('#state-word').textContent(), 'Verbonden');
  });
  assert.equal(await page.locator('#login-card').isHidden(), true);
  assert.match(await page.locator('#state-dot').getAttribute('class'), /\bis-ok\b/);
  assert.equal(await page.locator('#state-error').isHidden(), true);
  assert.equal(await page.locator('#d-team').textContent(), 'Bakkerij Zuid');
  assert.equal(await page.locator('#d-device').textContent(), 'Kassa 1');
  assert.equal(await page.locator('#d-account').textContent(), 'anna@example.nl');
  assert.equal(await page.locator('#d-server').textContent(), server.url);
  assert.equal(await page.locator('#d-pdf').textContent(),
    (await agent.status()).pdf_supported ? 'Ja' : 'Nee (CUPS niet gevonden)');
  assert.equal(await page.locator('#printlog-sub').textContent(),
    'Alle documenten die op deze computer geprint zijn met anna@example.nl.');
  assert.equal(await page.locator('#printlog .empty').textContent(),
    'Nog niets geprint met dit account op deze computer.');
  // The password does not stay in the form.
  assert.equal(await page.locator('#login-password').inputValue(), '');

  // What the page sent: first without a team, then with the chosen one.
  const logins = server.requestsTo('POST', '/api/agent/login').map((r) => r.json);
  assert.equal(logins.length, 2);
  assert.equal(logins[0].team_id, undefined);
  assert.equal(logins[1].team_id, 9);
  for (const l of logins) {
    assert.equal(l.email, 'anna@example.nl');
    assert.equal(l.password, ' geheim ');
    assert.equal(l.device_name, 'Kassa voorzijde');
  }

  // The agent registered with the token the server handed out.
  await waitFor(() => server.requestsTo('POST', '/api/agent/hello').length > 0, { what: 'a hello' });
  const hello = server.requestsTo('POST', '/api/agent/hello')[0];
  assert.ok(server.tokens.has(hello.headers.authorization.replace(/^Bearer /, '')));
  const cfg = agent.readConfig();
  assert.equal(cfg.server_url, server.url);
  assert.equal(cfg.team_name, 'Bakkerij Zuid');
  assert.equal(cfg.user_email, 'anna@example.nl');
});

panelTest('a server that cannot be reached after sign-in shows "Geen verbinding" with the error', async (h) => {
  const server = await h.server();
  server.helloStatus = 503;
  const agent = await h.signedInAgent(server);
  const page = await h.open(agent);

  await eventually(async () => {
    assert.equal(await page.locator('#state-word').textContent(), 'Geen verbinding');
    assert.equal(await page.locator('#state-error').isVisible(), true);
    assert.equal(await page.locator('#state-error').textContent(),
      'server: Interne fout van de testserver (HTTP 503)');
  });
  assert.match(await page.locator('#state-dot').getAttribute('class'), /\bis-danger\b/);

  // Once the server answers again, the page follows.
  server.helloStatus = 200;
  await eventually(async () => {
    assert.equal(await page.locator('#state-word').textContent(), 'Verbonden');
    assert.equal(await page.locator('#state-error').isHidden(), true);
  }, { timeout: 20000 });
});

panelTest('"Uitloggen" asks first, then signs out at the server and shows the login form', async (h) => {
  const server = await h.server();
  const agent = await h.signedInAgent(server);
  const token = agent.config.token;
  const page = await h.open(agent);
  await eventually(async () => {
    assert.equal(await page.locator('#state-word').textContent(), 'Verbonden');
  });

  const dialogs = [];
  let answer = false;
  page.on('dialog', (d) => {
    dialogs.push({ type: d.type(), message: d.message() });
    if (answer) d.accept(); else d.dismiss();
  });
  const question = { type: 'confirm', message: 'Uitloggen? Deze computer print dan geen bonnen meer tot je opnieuw inlogt.' };

  // "No": nothing happens.
  await page.locator('#logout-btn').click();
  await waitFor(() => dialogs.length === 1, { what: 'the confirmation' });
  assert.deepEqual(dialogs[0], question);
  await refreshesPass(page, 1);
  assert.equal(await page.locator('#status-view').isVisible(), true);
  assert.equal(server.logouts.length, 0);
  assert.equal((await agent.status()).logged_in, true);

  // "Yes": signed out here and at the server.
  answer = true;
  await page.locator('#logout-btn').click();
  await waitFor(() => dialogs.length === 2, { what: 'the second confirmation' });
  assert.deepEqual(dialogs[1], question);
  await eventually(async () => {
    assert.equal(await page.locator('#login-card').isVisible(), true);
    assert.equal(await page.locator('#status-view').isHidden(), true);
  });
  assert.deepEqual(server.logouts, [{ token }]);
  // The server address and device name stay for the next sign-in.
  await eventually(async () => {
    assert.equal(await page.locator('#login-server').inputValue(), server.url);
    assert.equal(await page.locator('#login-device').inputValue(), 'Kassa (server)');
  });
  assert.equal(await page.locator('#login-email').inputValue(), '');
  assert.equal(await page.locator('#login-notice').isHidden(), true);
  const cfg = agent.readConfig();
  assert.equal(cfg.token, '');
  assert.equal(cfg.server_url, server.url);
});
