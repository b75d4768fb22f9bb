// Headless Chromium driven over the DevTools protocol, for the desk's browser tests: open a page,
// evaluate in it, wait for a condition, take screenshots.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Waits are bounded and generous: a busy machine slows the desk, the sandbox and Chromium alike.
export const kPatience = 120000;

export function fail(message) {
  console.error('FAIL: ' + message);
  process.exitCode = 1;
  throw new Error(message);
}

export async function openBrowser(shots) {
  mkdirSync(shots, { recursive: true });
  const profile = mkdtempSync(join(tmpdir(), 'kxdesk-chromium-'));
  const chromium = spawn('chromium', ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
    '--no-first-run', '--remote-debugging-port=0', '--remote-debugging-address=127.0.0.1', `--user-data-dir=${profile}`,
    '--window-size=1280,900', 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe'] });
  const browserWs = await new Promise((resolve, reject) => {
    let text = '';
    chromium.stderr.on('data', (d) => {
      text += d;
      const m = text.match(/DevTools listening on (ws:\/\/\S+)/);
      if (m) resolve(m[1]);
    });
    chromium.on('exit', () => reject(new Error('chromium ended: ' + text)));
  });
  const ws = new WebSocket(browserWs);
  await new Promise((resolve) => ws.addEventListener('open', resolve));
  let nextId = 1;
  let session;
  const pending = new Map();
  const waiters = [];
  ws.addEventListener('message', (event) => {
    const msg = JSON.parse(event.data);
    if (msg.id && pending.has(msg.id)) {
      const { resolve, reject } = pending.get(msg.id);
      pending.delete(msg.id);
      msg.error ? reject(new Error(JSON.stringify(msg.error))) : resolve(msg.result);
    } else if (msg.method) {
      for (const w of waiters.splice(0)) if (!w(msg)) waiters.push(w);
    }
  });
  const b = {};
  b.send = (method, params = {}) => {
    const id = nextId++;
    ws.send(JSON.stringify({ id, method, params, sessionId: session }));
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  };
  b.waitFor = (method) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('timed out waiting for ' + method)), kPatience);
    waiters.push((m) => (m.method === method ? (clearTimeout(timer), resolve(m), true) : false));
  });
  b.evaluate = async (expression) => {
    const r = await b.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) fail('page script failed: ' + JSON.stringify(r.exceptionDetails));
    return r.result.value;
  };
  b.go = async (url) => {
    const loaded = b.waitFor('Page.loadEventFired');
    await b.send('Page.navigate', { url });
    await loaded;
  };
  // Clicks an element that submits or navigates, and waits for the next page.
  b.clickAndLoad = async (selector) => {
    const loaded = b.waitFor('Page.loadEventFired');
    await b.evaluate(`document.querySelector(${JSON.stringify(selector)}).click(); true`);
    await loaded;
  };
  // A screenshot of the page once it is laid out. The live view reloads itself when its run ends, so a
  // wait that saw the new document's first elements may be followed by a capture of a document still
  // being parsed: wait for it to be complete and to have a width. If the page is replaced between that
  // check and the capture, Chromium refuses it for a width of 0: wait again and take it again.
  b.shot = async (name) => {
    const deadline = Date.now() + kPatience;
    for (;;) {
      await b.until(`document.readyState === 'complete' && document.documentElement.getBoundingClientRect().width > 0`,
        'the page to be laid out for ' + name);
      const r = await b.send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true }).catch((e) => e);
      if (!(r instanceof Error)) return writeFileSync(join(shots, name), Buffer.from(r.data, 'base64'));
      if (!/0 width/.test(r.message) || Date.now() > deadline) fail(`screenshot ${name}: ${r.message}`);
    }
  };
  b.viewport = (width, height) => b.send('Emulation.setDeviceMetricsOverride',
    { width, height, deviceScaleFactor: width < 600 ? 2 : 1, mobile: width < 600 });
  // Polls a condition until it holds. A page that reloads itself (the live view does when a run ends or
  // asks a question) may be between documents when asked: that is a "not yet", not a failure.
  b.until = async (expression, what) => {
    const deadline = Date.now() + kPatience;
    while (Date.now() < deadline) {
      const r = await b.send('Runtime.evaluate', { expression, returnByValue: true }).catch(() => null);
      if (r && !r.exceptionDetails && r.result.value) return;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    fail('timed out waiting for ' + what);
  };
  const { targetId } = await b.send('Target.createTarget', { url: 'about:blank' });
  ({ sessionId: session } = await b.send('Target.attachToTarget', { targetId, flatten: true }));
  await b.send('Page.enable');
  await b.send('Runtime.enable');
  await b.viewport(1280, 900);
  b.close = async () => {
    ws.close();
    chromium.kill('SIGTERM');
    await new Promise((r) => chromium.once('exit', r));
    // Chromium's helper processes may still be writing the profile as the browser exits: retry, and
    // never let the clean-up of a temporary folder decide the test.
    try {
      rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch (e) {
      console.error('note: could not remove ' + profile + ': ' + e.message);
    }
  };
  return b;
}

// The address of a desk page, with the desk's token.
export function deskAt(deskUrl) {
  const base = deskUrl.replace(/\/\?t=.*$/, '');
  const token = new URL(deskUrl).searchParams.get('t');
  const at = (path) => `${base}${path}${path.includes('?') ? '&' : '?'}t=${token}`;
  return { base, token, at };
}
