// The office desk in headless Chromium, which trusts its certificate only by the key the desk printed
// (the browser's own pin): sign-in through the form, the session cookie as the browser keeps it, a
// preparer's batch from its form, a cross-site form post refused, sign-out.
// Usage: node --experimental-websocket desk_office.mjs BASE_URL KEY_PIN NAME PASSWORD
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [base, pin, name, password] = process.argv.slice(2);

function fail(message) {
  throw new Error(message);
}

const profile = mkdtempSync(join(tmpdir(), 'kxoffice-chromium-'));
const chromium = spawn('chromium', ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
  '--no-first-run', '--remote-debugging-port=0', '--remote-debugging-address=127.0.0.1', `--user-data-dir=${profile}`,
  `--ignore-certificate-errors-spki-list=${pin.replace(/^sha256\/\//, '')}`, 'about:blank'],
  { stdio: ['ignore', 'ignore', 'pipe'] });
const browserWs = await new Promise((resolve, reject) => {
  let text = '';
  chromium.stderr.on('data', (d) => {
    text += d;
    const m = text.match(/DevTools listening on (ws:\/\/\S+)/);
    if (m) resolve(m[1]);
  });
  chromium.on('exit', () => reject(new Error('chromium ended: ' + text)));
});

// The DevTools protocol over one websocket: calls by id, page events to whoever waits for them.
const ws = new WebSocket(browserWs);
await new Promise((resolve) => ws.addEventListener('open', resolve));
const calls = new Map();
const listeners = [];
let lastId = 0;
let target;
ws.addEventListener('message', ({ data }) => {
  const msg = JSON.parse(data);
  if (calls.has(msg.id)) {
    const { resolve, reject } = calls.get(msg.id);
    calls.delete(msg.id);
    if (msg.error) reject(new Error(JSON.stringify(msg.error)));
    else resolve(msg.result);
  } else if (msg.method) {
    listeners.splice(0).forEach((l) => l(msg) || listeners.push(l));
  }
});
const call = (method, params = {}) => new Promise((resolve, reject) => {
  calls.set(++lastId, { resolve, reject });
  ws.send(JSON.stringify({ id: lastId, method, params, sessionId: target }));
});
const kPatience = 120000;  // generous: a busy machine slows the desk and Chromium alike
const loaded = () => new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error('no page loaded')), kPatience);
  listeners.push((m) => m.method === 'Page.loadEventFired' && (clearTimeout(timer), resolve(), true));
});
async function js(expression) {
  const r = await call('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
  if (r.exceptionDetails) fail('page script failed: ' + JSON.stringify(r.exceptionDetails));
  return r.result.value;
}
// Whether `expression` holds on a page that has finished loading, asked until it does or the patience
// runs out. A load event may belong to the page before (one that posted a form and was answered as
// this wait began), so the event alone does not say the new page is complete.
async function settled(expression) {
  const deadline = Date.now() + kPatience;
  for (;;) {
    const r = await call('Runtime.evaluate', { expression: `document.readyState === 'complete' && !!(${expression})`,
      returnByValue: true }).catch(() => null);
    if (r && !r.exceptionDetails && r.result.value) return true;
    if (Date.now() > deadline) return false;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}
async function open(url) {
  // The page being left is marked, so that the wait below knows the new one (which may be another
  // address: a page that sends to the sign-in form) from it.
  await call('Runtime.evaluate', { expression: 'window.kxLeft = true' }).catch(() => null);
  const done = loaded();
  await call('Page.navigate', { url });
  await done;
  if (!(await settled('!window.kxLeft'))) fail('the page at ' + url + ' did not finish loading');
}
async function click(expression) {
  if (!(await settled(expression)))
    fail('the page has no ' + expression + ': ' + (await js('location.href + " " + document.body.textContent')));
  const done = loaded();
  await js(`window.kxLeft = true; ${expression}.click(); true`);
  await done;
  if (!(await settled('!window.kxLeft'))) fail('the page after a click on ' + expression + ' did not finish loading');
}
const title = () => js('document.title');

try {
  const { targetId } = await call('Target.createTarget', { url: 'about:blank' });
  ({ sessionId: target } = await call('Target.attachToTarget', { targetId, flatten: true }));
  await call('Page.enable');
  await call('Network.enable');

  // A page without a session leads to the sign-in form; signing in leads to the clients.
  await open(`${base}/clients`);
  if ((await title()) !== 'Sign in: e-file desk') fail('no sign-in page without a session: ' + (await title()));
  await js(`document.getElementById('name').value = ${JSON.stringify(name)};
            document.getElementById('password').value = ${JSON.stringify(password)}; true`);
  await click(`document.querySelector('#login-form button')`);
  if ((await title()) !== 'Clients - e-file desk')
    fail('signing in did not open the clients: ' + (await js('document.body.textContent')));

  // The browser keeps the session as a __Host- cookie that scripts cannot read.
  const { cookies } = await call('Network.getCookies', { urls: [base + '/'] });
  const session = cookies.find((c) => c.name === '__Host-kxdesk');
  if (!session || !session.secure || !session.httpOnly || session.sameSite !== 'Strict' || session.path !== '/')
    fail('the session cookie: ' + JSON.stringify(cookies));
  if (cookies.some((c) => c.name === '__Host-kxlogin')) fail('the sign-in form\'s cookie outlived the sign-in');
  if ((await js('document.cookie')).includes('kxdesk')) fail('page scripts can read the session cookie');
  const token = await js('document.body.dataset.token');

  // The preparer's batch from the form, named in its log.
  await open(`${base}/batches`);
  await js(`document.getElementById('pick-3-31').checked = true; true`);
  await click(`document.getElementById('start')`);
  const deadline = Date.now() + kPatience;
  while (!(await js(`(document.getElementById('job') || {dataset: {}}).dataset.running === '0'`).catch(() => false))) {
    if (Date.now() > deadline) fail('the batch did not end');
    await new Promise((r) => setTimeout(r, 250));
  }
  if (!(await js(`document.getElementById('job-log').textContent.includes('started by ${name}')`)))
    fail('the batch log does not name ' + name);

  // Another site's form that posts to the desk (with the right token even) starts nothing.
  const form = `<form id="f" method="post" action="${base}/batches/start?t=${token}">` +
    '<input name="client" value="3:31"><input name="federal" value="1"></form>' +
    '<script>document.getElementById("f").submit()</script>';
  await call('Page.navigate', { url: 'data:text/html,' + encodeURIComponent(form) });
  const posted = Date.now() + kPatience;
  let answer = '';
  while (!/Forbidden|Sign in|Current run/.test(answer)) {  // the desk's answer to the post
    if (Date.now() > posted) fail('the cross-site post got no answer');
    await new Promise((r) => setTimeout(r, 250));
    answer = await js(`location.href.startsWith(${JSON.stringify(base)}) ? document.body.textContent : ''`)
      .catch(() => '');
  }
  if (!/Forbidden|Sign in/.test(answer) || /Current run/.test(answer)) fail('a cross-site post was answered: ' + answer);

  // Sign-out ends the session: the pages lead to the sign-in form again.
  await open(`${base}/clients`);
  await click(`document.querySelector('#logout-form button')`);
  if ((await title()) !== 'Sign in: e-file desk') fail('signing out did not lead to the sign-in form');
  await open(`${base}/batches`);
  if ((await title()) !== 'Sign in: e-file desk') fail('a page was shown after signing out');
  console.log('desk office in the browser: ok');
} catch (e) {
  console.error('FAIL: ' + e.message);
  process.exitCode = 1;
} finally {
  ws.close();
  chromium.kill('SIGTERM');
  await new Promise((r) => chromium.once('exit', r));
  try {
    rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (e) {
    console.error('note: could not remove ' + profile + ': ' + e.message);
  }
}
