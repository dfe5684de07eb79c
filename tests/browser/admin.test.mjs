// The web administration in a real browser: Debian's chromium, driven by
// playwright-core, against the halvane-server executable serving the
// shipped httpdocs/ from a fresh data folder. A voice client
// (halvane-client login --json) checks what the web changed.
//
// HALVANE_SERVER, HALVANE_CLIENT: the executables; SCREENSHOT_DIR: where
// every page's screenshot goes (the build folder).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import dgram from 'node:dgram';
import { fileURLToPath } from 'node:url';
import http from 'node:http';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const serverBin = process.env.HALVANE_SERVER ?? path.join(repo, 'build/dev/app/halvane-server');
const clientBin = process.env.HALVANE_CLIENT ?? path.join(repo, 'build/dev/tools/halvane-client');
const shots = process.env.SCREENSHOT_DIR ?? path.join(repo, 'build/dev/browser-shots');
const run = promisify(execFile);

function freeTcpPort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function freeUdpPort() {
  return new Promise((resolve) => {
    const probe = dgram.createSocket('udp4');
    probe.bind(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function waitFor(what, check, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Runs the server in `dir` until its banner is printed.
async function startServer(dir) {
  const out = path.join(dir, 'stdout.txt');
  fs.rmSync(out, { force: true });
  const child = spawn(serverBin, [], { cwd: dir, stdio: ['ignore', fs.openSync(out, 'w'), 'inherit'] });
  let exited = null;
  child.on('exit', (code) => { exited = code ?? -1; });
  await waitFor('the banner', () => {
    if (exited !== null) throw new Error(`halvane-server ended with ${exited}`);
    return fs.existsSync(out) && fs.readFileSync(out, 'utf8').includes('log file');
  });
  child.banner = fs.readFileSync(out, 'utf8');
  child.stop = async () => {
    if (exited !== null) return exited;
    child.kill('SIGTERM');
    return waitFor('the shutdown', () => exited !== null && { code: exited }).then((e) => e.code);
  };
  return child;
}

async function voiceLogin(port, extra = []) {
  const { stdout } = await run(clientBin, ['login', '--json', '--host', '127.0.0.1', '--port',
    String(port), '--nick', 'webcheck', ...extra], { timeout: 15000 });
  return JSON.parse(stdout);
}

// Clicks something that loads a new document and waits until that document,
// stylesheet included, has loaded: a check made any earlier would read the
// page being left, or the new one before its styles decide what is shown.
async function open(page, target) {
  const loaded = page.waitForEvent('load');
  await target.click();
  await loaded;
}

const launchArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

test('administration in a real browser', { timeout: 100000 }, async (t) => {
  fs.mkdirSync(shots, { recursive: true });
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'halvane-browser-'));
  fs.cpSync(path.join(repo, 'httpdocs'), path.join(data, 'httpdocs'), { recursive: true });
  const webPort = await freeTcpPort();
  const voicePort = await freeUdpPort();
  const secondPort = await freeUdpPort();
  fs.writeFileSync(path.join(data, 'server.ini'),
    `[Main Config]\nHTTPServer Port=${webPort}\nTCPQueryPort=0\nBoundToIp=127.0.0.1\n` +
    `ExternalIPDectection=0\n[WebPost]\nPostURL=\n[server_cfg Default]\nServerUDPPort=${voicePort}\n`);

  // The first start creates the administrator; a second virtual server is
  // added for the next run.
  let server = null;
  let browser = null;
  t.after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
    fs.rmSync(data, { recursive: true, force: true });
  });
  server = await startServer(data);
  const log = fs.readFileSync(path.join(data, 'server.log'), 'latin1');
  const password = log.match(/LoginName: admin LoginPw: (\S+)/)[1];
  assert.equal(await server.stop(), 0);
  fs.appendFileSync(path.join(data, 'server.ini'),
    `[server_cfg Second]\nServerUDPPort=${secondPort}\nServerName=Second Lounge\n`);
  fs.writeFileSync(path.join(data, 'server.ini'), fs.readFileSync(path.join(data, 'server.ini'), 'utf8')
    .replace('0=server_cfg Default', '0=server_cfg Default\n1=server_cfg Second'));
  server = await startServer(data);
  const base = `http://127.0.0.1:${webPort}`;
  assert.match(server.banner, new RegExp(`web administration http://127\\.0\\.0\\.1:${webPort}/`));

  // playwright-core starts chromium with a fresh, temporary profile of its
  // own (--user-data-dir) and never downloads a browser.
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: launchArgs });
  const shot = (page, name) => page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });

  const admin = await browser.newContext({ httpCredentials: { username: 'admin', password },
    viewport: { width: 1280, height: 900 }, javaScriptEnabled: false });
  const page = await admin.newPage();

  // Start page: who is logged in, the time, every server to choose from.
  await page.goto(`${base}/`);
  await assert.doesNotReject(page.getByRole('heading', { name: 'Choose a virtual server' }).waitFor());
  assert.equal(await page.locator('.who .user').innerText(), 'admin');
  assert.equal(await page.locator('table.servers tbody tr').count(), 2);
  await shot(page, '01-start');

  // Select the default server and rename it.
  await open(page, page.locator('tr', { hasText: 'server_cfg Default' }).getByRole('button', { name: 'Manage' }));
  await page.getByRole('heading', { name: 'Server settings' }).waitFor();
  assert.equal(await page.locator('#overview h1').innerText(), 'Halvane Server');
  await shot(page, '02-overview');
  await page.getByLabel('Server name').fill('Browser <Test> Server');
  await page.getByLabel('Welcome message').fill('<script>alert(1)</script> welcome');
  await open(page, page.getByRole('button', { name: 'Save and restart' }));
  await page.locator('.box.ok').waitFor();
  assert.match(await page.locator('.box p').innerText(), /server config was changed and will be restarted now/i);
  await shot(page, '03-ok-box');

  // A voice client sees the new name (and the welcome text as it was typed).
  const info = await voiceLogin(voicePort);
  assert.equal(info.server.name, 'Browser <Test> Server');
  assert.equal(info.welcome, '<script>alert(1)</script> welcome');

  await open(page, page.getByRole('link', { name: 'Continue' }));
  assert.equal(await page.locator('#overview h1').innerText(), 'Browser <Test> Server');
  assert.equal(await page.locator('#overview .welcome').innerText(), '<script>alert(1)</script> welcome');

  // Add an account, with a name that needs encoding on its way through the boxes.
  const login = 'ops & co #1';
  const add = page.locator('#add');
  await add.getByLabel('Login name').fill(login);
  await add.getByLabel('Password', { exact: true }).fill('first');
  await add.getByLabel('Repeat password').fill('other');
  await open(page, add.getByRole('button', { name: 'Add account' }));
  await page.locator('.box.error').waitFor();
  assert.match(await page.locator('.box p').innerText(), /the passwords dont match/i);
  await shot(page, '04-error-box');
  await open(page, page.getByRole('link', { name: 'Back' }));
  await add.getByLabel('Login name').fill(login);
  await add.getByLabel('Password', { exact: true }).fill('first');
  await add.getByLabel('Repeat password').fill('first');
  await open(page, add.getByRole('button', { name: 'Add account' }));
  assert.match(await page.locator('.box p').innerText(), /the user ops & co #1 was added to server/i);
  await open(page, page.getByRole('link', { name: 'Continue' }));

  // Edit its rights through index.html?client=NAME.
  const row = page.locator('table.accounts tbody tr', { hasText: login });
  assert.equal(await row.locator('.badge').innerText(), 'Account');
  await open(page, row.getByRole('button', { name: 'Edit' }));
  assert.match(page.url(), /index\.html\?client=ops\+%26\+co\+%231#edit$/);
  const edit = page.locator('#edit');
  assert.ok(await edit.isVisible());
  assert.equal(await edit.locator('h3 em').innerText(), login);
  await edit.getByLabel('Server administrator').check();
  await shot(page, '05-edit-account');
  await open(page, edit.getByRole('button', { name: 'Save account' }));
  assert.match(await page.locator('.box p').innerText(), /the user ops & co #1 was edited/i);
  await open(page, page.getByRole('link', { name: 'Continue' }));
  assert.equal(await row.locator('.badge').innerText(), 'Server administrator');
  assert.equal(await page.locator('#edit').isVisible(), false);  // no account chosen

  // The new account logs in to the voice server as an administrator.
  const asOps = await voiceLogin(voicePort, ['--login', login, '--password', 'first']);
  assert.equal(asOps.server.name, 'Browser <Test> Server');

  // Delete it through the choice box.
  await open(page, row.getByRole('button', { name: 'Delete' }));
  await page.locator('.box.choice').waitFor();
  assert.match(await page.locator('.box p').innerText(), /you really want do delete ops & co #1/i);
  await shot(page, '06-choice-box');
  await open(page, page.getByRole('link', { name: 'Yes' }));
  assert.match(await page.locator('.box p').innerText(), /user ops & co #1 deleted/i);
  await open(page, page.getByRole('link', { name: 'Continue' }));
  assert.equal(await page.locator('table.accounts tbody tr', { hasText: login }).count(), 0);

  // An account of the second server.
  await open(page, page.locator('tr', { hasText: 'server_cfg Second' }).getByRole('button', { name: 'Manage' }));
  assert.equal(await page.locator('#overview h1').innerText(), 'Second Lounge');
  await add.getByLabel('Login name').fill('player');
  await add.getByLabel('Password', { exact: true }).fill('secret');
  await add.getByLabel('Repeat password').fill('secret');
  await open(page, add.getByRole('button', { name: 'Add account' }));
  assert.match(await page.locator('.box p').innerText(), /the user player was added to server/i);

  // The plain account sees its own server only, on a phone as well.
  for (const width of [1280, 390]) {
    const player = await browser.newContext({ httpCredentials: { username: 'player', password: 'secret' },
      viewport: { width, height: 844 }, javaScriptEnabled: false });
    const own = await player.newPage();
    await own.goto(`${base}/`);
    assert.equal(await own.locator('#overview h1').innerText(), 'Second Lounge');
    assert.equal(await own.locator('table.servers tbody tr').count(), 1);
    assert.match(await own.locator('table.servers tbody tr').innerText(), /server_cfg Second/);
    // What it may not use is not shown; its own password is.
    assert.equal(await own.locator('#settings').isVisible(), false);
    assert.equal(await own.locator('#accounts').isVisible(), false);
    assert.equal(await own.getByRole('heading', { name: 'Your password' }).isVisible(), true);
    await shot(own, width === 390 ? '08-player-phone' : '07-player');
    // Its Online tab is its own server's too.
    await open(own, own.getByRole('link', { name: 'Online', exact: true }));
    assert.equal(await own.locator('#online h2').innerText(), 'Online on Second Lounge');
    assert.equal(await own.locator('table.online tbody.channel').count(), 1);
    if (width === 390) await shot(own, '08-player-phone-online');
    await player.close();
  }

  // A page on another port of this host is the same site to the browser, so
  // the session cookie goes along with what it loads. Its pictures and its
  // link to a crafted box, with no referrer to tell where they came from,
  // run no command: they cannot know the session's page token.
  const attacker = http.createServer((req, res) => {
    const forged = `${base}/ADD_CLIENT.HVCMD?CLIENTLOGINNAME=intruder&CLIENTPW1=x&CLIENTPW2=x` +
      '&CLIENTSERVERADMIN=1&CLIENTSUPERSERVERADMIN=1';
    const box = `${base}/choice_box.html?choice_title=Evil&choice_text=Pwned` +
      '&choice_url_yes=DELETE_CLIENT.HVCMD%3Fclient%3Dplayer&choice_yes=Confirm';
    res.writeHead(200, { 'Content-Type': 'text/html', 'Referrer-Policy': 'no-referrer' });
    res.end(`<html><body><img src="${forged}"><img src="${forged}&token=">` +
      `<a id="box" href="${box}">win a prize</a></body></html>`);
  });
  await new Promise((resolve) => attacker.listen(0, '127.0.0.1', resolve));
  t.after(() => attacker.close());
  await page.goto(`http://127.0.0.1:${attacker.address().port}/`, { waitUntil: 'load' });
  await open(page, page.locator('#box'));
  assert.doesNotMatch(await page.content(), /Pwned|Evil|DELETE_CLIENT/);
  await shot(page, '09-crafted-box');
  if (await page.getByRole('link', { name: 'Confirm' }).count()) throw new Error('a crafted box offers to confirm');
  await page.goto(`${base}/`);
  assert.equal(await page.locator('#overview h1').innerText(), 'Second Lounge');
  assert.equal(await page.locator('table.accounts tbody tr', { hasText: 'intruder' }).count(), 0);
  assert.equal(await page.locator('table.accounts tbody tr', { hasText: 'player' }).count(), 1);

  // Who is online: a voice client waits in the second server's default
  // channel; the Online page shows it there, and its kick removes it.
  const nick = 'lurker <3';
  const lurker = spawn(clientBin, ['listen', '--host', '127.0.0.1', '--port', String(secondPort),
    '--nick', nick, '--duration', '60'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let heard = '';
  let lurkerExit = null;
  lurker.stdout.on('data', (chunk) => { heard += chunk; });
  lurker.stderr.on('data', (chunk) => { heard += chunk; });
  lurker.on('exit', (code) => { lurkerExit = code ?? -1; });
  t.after(() => { if (lurkerExit === null) lurker.kill(); });
  await open(page, page.getByRole('link', { name: 'Online', exact: true }));
  const lurkerRow = page.locator('table.online tr.player', { hasText: nick });
  const deadline = Date.now() + 15000;
  while (await lurkerRow.count() === 0) {
    if (Date.now() > deadline || lurkerExit !== null) throw new Error(`no ${nick} on the Online page: ${heard}`);
    await new Promise((r) => setTimeout(r, 200));
    await page.reload();
  }
  const channel = page.locator('table.online tbody.channel',
    { has: page.locator('tr.player', { hasText: nick }) });
  assert.equal(await channel.locator('.channel-name').innerText(), 'Default');
  assert.equal(await lurkerRow.locator('td[data-label="Login"]').innerText(), '-');
  await shot(page, '11-online');
  await open(page, lurkerRow.getByRole('button', { name: 'Kick' }));
  assert.match(await page.locator('.box p').innerText(), /the player lurker <3 was kicked from the server/i);
  await open(page, page.getByRole('link', { name: 'Continue' }));
  assert.equal(await page.locator('table.online tr.player', { hasText: nick }).count(), 0);
  // The client was told it was kicked, and ended.
  await waitFor('the kicked client to end', () => lurkerExit !== null);
  assert.equal(lurkerExit, 1);
  assert.match(heard, /removed from the server \(kicked\)/);

  // The server password from the settings form: masked, kept when left
  // empty, cleared with its box; a voice client then needs it, or not.
  await page.goto(`${base}/index.html#settings`);
  const serverPassword = page.locator('input[name="SERVERPASSWORD"]');
  assert.equal(await serverPassword.getAttribute('type'), 'password');
  await serverPassword.fill('hush');
  await open(page, page.getByRole('button', { name: 'Save and restart' }));
  assert.match(await page.locator('.box p').innerText(), /server config was changed/i);
  await open(page, page.getByRole('link', { name: 'Continue' }));
  assert.doesNotMatch(await page.content(), /hush/);
  await assert.rejects(voiceLogin(secondPort));
  assert.equal((await voiceLogin(secondPort, ['--server-password', 'hush'])).server.name, 'Second Lounge');
  await open(page, page.getByRole('button', { name: 'Save and restart' }));  // field empty: kept
  await open(page, page.getByRole('link', { name: 'Continue' }));
  await assert.rejects(voiceLogin(secondPort));
  await page.locator('input[name="SERVERPASSWORDCLEAR"]').check();
  await open(page, page.getByRole('button', { name: 'Save and restart' }));
  await open(page, page.getByRole('link', { name: 'Continue' }));
  assert.equal((await voiceLogin(secondPort)).server.name, 'Second Lounge');

  // Wrong credentials are refused.
  const stranger = await browser.newContext({ httpCredentials: { username: 'player', password: 'nope' } });
  const refused = await (await stranger.newPage()).goto(`${base}/`);
  assert.equal(refused.status(), 401);
  await stranger.close();
  await admin.close();
});

// The same administration over HTTPS, with a certificate made here.
test('administration over HTTPS', { timeout: 60000 }, async (t) => {
  fs.mkdirSync(shots, { recursive: true });
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'halvane-https-'));
  fs.cpSync(path.join(repo, 'httpdocs'), path.join(data, 'httpdocs'), { recursive: true });
  await run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1', '-keyout', path.join(data, 'key.pem'),
    '-out', path.join(data, 'cert.pem')]);
  const webPort = await freeTcpPort();
  const voicePort = await freeUdpPort();
  fs.writeFileSync(path.join(data, 'server.ini'),
    `[Main Config]\nHTTPServer Port=${webPort}\nTCPQueryPort=0\nBoundToIp=127.0.0.1\n` +
    `HTTPServer CertFile=${path.join(data, 'cert.pem')}\nHTTPServer KeyFile=${path.join(data, 'key.pem')}\n` +
    `ExternalIPDectection=0\n[WebPost]\nPostURL=\n[server_cfg Default]\nServerUDPPort=${voicePort}\n`);
  let server = null;
  let browser = null;
  t.after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
    fs.rmSync(data, { recursive: true, force: true });
  });
  server = await startServer(data);
  assert.match(server.banner, new RegExp(`web administration https://127\\.0\\.0\\.1:${webPort}/`));
  const log = fs.readFileSync(path.join(data, 'server.log'), 'latin1');
  const password = log.match(/LoginName: admin LoginPw: (\S+)/)[1];

  // Plain HTTP on the port gets no page.
  const plain = await new Promise((resolve) => {
    const socket = net.connect(webPort, '127.0.0.1', () => socket.write('GET / HTTP/1.1\r\nHost: x\r\n\r\n'));
    let text = '';
    socket.on('data', (chunk) => { text += chunk.toString('latin1'); });
    socket.on('close', () => resolve(text));
    socket.on('error', () => resolve(text));
    socket.setTimeout(5000, () => socket.destroy());
  });
  assert.doesNotMatch(plain, /^HTTP\/1\.1 /);

  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: launchArgs });
  const admin = await browser.newContext({ httpCredentials: { username: 'admin', password },
    ignoreHTTPSErrors: true, viewport: { width: 1280, height: 900 }, javaScriptEnabled: false });
  const page = await admin.newPage();
  const base = `https://127.0.0.1:${webPort}`;
  const first = await page.goto(`${base}/`);
  assert.equal(first.status(), 200);
  assert.equal((await first.allHeaders())['strict-transport-security'], 'max-age=31536000');
  await open(page, page.locator('tr', { hasText: 'server_cfg Default' }).getByRole('button', { name: 'Manage' }));
  await page.getByLabel('Server name').fill('Secure Lounge');
  await open(page, page.getByRole('button', { name: 'Save and restart' }));
  assert.match(await page.locator('.box p').innerText(), /server config was changed and will be restarted now/i);
  await open(page, page.getByRole('link', { name: 'Continue' }));
  assert.equal(await page.locator('#overview h1').innerText(), 'Secure Lounge');
  await page.screenshot({ path: path.join(shots, '10-https.png'), fullPage: true });
  const cookies = await admin.cookies();
  assert.equal(cookies.length, 1);
  assert.equal(cookies[0].secure, true);
  assert.equal(cookies[0].httpOnly, true);
  const info = await voiceLogin(voicePort);
  assert.equal(info.server.name, 'Secure Lounge');
  await admin.close();
});
