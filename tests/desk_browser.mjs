// Drives the e-file desk in headless Chromium over the DevTools protocol: the clients page, a batch
// started and followed to its end, the statuses changed, the incoming processing, the archive's
// documents, a narrow screen; screenshots of the main pages go to the folder given.
// With STALL_URL, a desk whose authority never answers: its batch is cancelled from the page, and a
// second run while it is in progress is refused, also by OTHER_URL, a second desk on the same folder.
// Usage: node --experimental-websocket desk_browser.mjs DESK_URL SCREENSHOT_FOLDER [STALL_URL [OTHER_URL]]
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [deskUrl, shots, stallUrl, otherUrl] = process.argv.slice(2);
// AXE_SOURCE: axe-core's axe.min.js, run on every page the test opens; SEASON_URL: a desk on an office of
// 120 clients with one rejected return (search, pages, filters, the rejection explained).
const axeSource = process.env.AXE_SOURCE ? readFileSync(process.env.AXE_SOURCE, 'utf8') : null;
const seasonUrl = process.env.SEASON_URL;
const base = deskUrl.replace(/\/\?t=.*$/, '');
const token = new URL(deskUrl).searchParams.get('t');
const at = (path) => `${base}${path}${path.includes('?') ? '&' : '?'}t=${token}`;
mkdirSync(shots, { recursive: true });

function fail(message) {
  console.error('FAIL: ' + message);
  process.exitCode = 1;
  throw new Error(message);
}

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
let session;
function send(method, params = {}) {
  const id = nextId++;
  ws.send(JSON.stringify({ id, method, params, sessionId: session }));
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
}
// Waits are bounded and generous: a busy machine slows the desk, the sandbox and Chromium alike.
const kPatience = 120000;
function waitFor(method) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('timed out waiting for ' + method)), kPatience);
    waiters.push((m) => (m.method === method ? (clearTimeout(timer), resolve(m), true) : false));
  });
}

async function evaluate(expression) {
  const r = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
  if (r.exceptionDetails) fail('page script failed: ' + JSON.stringify(r.exceptionDetails));
  return r.result.value;
}
async function go(url) {
  const loaded = waitFor('Page.loadEventFired');
  await send('Page.navigate', { url });
  await loaded;
}
// A screenshot of the page once it is laid out. The live view reloads itself when its run ends, so a
// wait that saw the new document's first elements may be followed by a capture of a document that is
// still being parsed: wait for it to be complete and to have a width. If the page is replaced between
// that check and the capture, Chromium refuses it for a width of 0: wait again and take it again.
async function shot(name) {
  const deadline = Date.now() + kPatience;
  for (;;) {
    await until(`document.readyState === 'complete' && document.documentElement.getBoundingClientRect().width > 0`,
      'the page to be laid out for ' + name);
    const r = await send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true }).catch((e) => e);
    if (!(r instanceof Error)) return writeFileSync(join(shots, name), Buffer.from(r.data, 'base64'));
    if (!/0 width/.test(r.message) || Date.now() > deadline) fail(`screenshot ${name}: ${r.message}`);
  }
}
// Polls a condition until it holds. A page that reloads itself (the live view does when a run ends)
// may be between documents when asked: that is a "not yet", not a failure.
async function until(expression, what) {
  const deadline = Date.now() + kPatience;
  while (Date.now() < deadline) {
    const r = await send('Runtime.evaluate', { expression, returnByValue: true }).catch(() => null);
    if (r && !r.exceptionDetails && r.result.value) return;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  fail('timed out waiting for ' + what);
}
// WCAG 2.1 AA as axe-core checks it, on the page as it stands: no violation at all.
const checked = new Set();
async function accessible(what) {
  if (!axeSource) return;
  await evaluate(`window.axe ? true : (function () { ${axeSource}; return true; })()`);
  const found = await evaluate(`axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } })
    .then(r => r.violations.map(v => v.id + ': ' + v.nodes.slice(0, 3).map(n => n.target.join(' ')).join(', ')))`);
  if (found.length) fail(`${what} has accessibility violations: ${found.join('; ')}`);
  checked.add(what);
}
const states = () => evaluate(`[...document.querySelectorAll('tr[data-client]')].map(r => r.children[2].textContent)`);
const page = () => evaluate('document.documentElement.outerHTML');

try {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  ({ sessionId: session } = await send('Target.attachToTarget', { targetId, flatten: true }));
  await send('Page.enable');
  await send('Runtime.enable');
  await send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });

  // The printed address opens the clients page; nothing has been sent yet.
  await go(deskUrl);
  if ((await evaluate('document.title')) !== 'Clients - e-file desk') fail('the address does not open the clients page');
  const before = await states();
  if (before.length !== 3 || before.some((s) => s !== 'Not sent')) fail('clients before the batch: ' + before);
  await accessible('/clients');
  await shot('clients.png');

  // A batch of every client, followed live to its end.
  await go(at('/batches'));
  await accessible('/batches');
  // Each client's checkbox is labelled with its name.
  const labels = await evaluate(`[...document.querySelectorAll('input[name=client]')].map(c => c.labels[0]?.textContent)`);
  if (labels.length !== 3 || !labels.includes('Marie Tremblay')) fail('batch checkboxes are labelled ' + labels);
  await evaluate(`document.querySelectorAll('input[name=client]').forEach(c => c.checked = true); true`);
  const started = waitFor('Page.loadEventFired');
  await evaluate(`document.getElementById('start').click(); true`);
  await started;
  await until(`!!document.getElementById('job') && document.getElementById('job').dataset.running === '0'`,
    'the batch to end');
  const outcomes = await evaluate(`[...document.querySelectorAll('td.outcome')].map(c => c.textContent)`);
  if (outcomes.length !== 3 || outcomes.some((o) => o !== 'accepted')) fail('batch outcomes: ' + outcomes);
  const result = await evaluate(`document.getElementById('job-result').textContent`);
  if (!result.includes('Sent, awaiting an answer') || /awaitingAnswer|notSent|exitCode/.test(result))
    fail('the result table shows field names, not labels: ' + result);
  if (!(await evaluate(`document.getElementById('job-log').textContent.includes('The batch is complete.')`)))
    fail('the batch log does not end with its completion');
  await accessible('/batches (ended)');
  await shot('batches.png');

  // The clients page now shows every return accepted, with its confirmation number.
  await go(at('/clients'));
  const after = await states();
  if (after.length !== 3 || after.some((s) => s !== 'Accepted')) fail('clients after the batch: ' + after);
  // Plain words: no status bits or words in the host's jargon on the list; Quebec and Alberta do not apply.
  const listText = await evaluate(`document.querySelector('main').innerText`);
  if (/Bit\b|0x00|not sent/.test(listText) || !listText.includes('does not apply'))
    fail('the clients page shows jargon or a state where none applies: ' + listText);
  const confirmations = await evaluate(`[...document.querySelectorAll('td.confirmation')].map(c => c.textContent)`);
  if (confirmations.some((c) => !c)) fail('a client has no confirmation number: ' + confirmations);
  await go(at('/clients?filter=notsent'));
  if ((await states()).length !== 0) fail('the not-sent filter shows sent clients');
  await go(at('/clients?filter=accepted'));
  if ((await states()).length !== 3) fail('the accepted filter hides accepted clients');

  await go(at('/clients/1/11'));
  if (!(await evaluate(`document.body.textContent.includes('FederalAcceptedBit')`))) fail('client page without its bits');
  // The bits and raw lines are behind Details; the page says in words what happened.
  const federal = await evaluate(`document.getElementById('state-federal').textContent`);
  const said = federal.match(/^Accepted \d{1,2} [A-Z][a-z]{2} \d{4}, confirmation (\S+)$/);
  if (!said || !confirmations.includes(said[1]))
    fail('the client page says: ' + federal);
  if (await evaluate(`document.getElementById('details').open || document.querySelector('main').innerText.includes('FederalAcceptedBit')`))
    fail('the status bits show outside Details');
  await accessible('/clients/1/11');
  await shot('client.png');

  await go(at('/incoming'));
  const ran = waitFor('Page.loadEventFired');
  await evaluate(`document.getElementById('run-incoming').click(); true`);
  await ran;
  await until(`!!document.getElementById('job') && document.getElementById('job').dataset.running === '0'`,
    'the incoming processing to end');
  await accessible('/incoming');
  await shot('incoming.png');

  // The transmission list: the batch's documents, newest first, marked New until they are in a report.
  await go(at('/transmissions'));
  const lines = await evaluate(`[...document.querySelectorAll('tr[data-document]')].map(r => ({
    id: Number(r.dataset.document), isNew: !!r.querySelector('span.new'), ref: r.children[2].textContent }))`);
  if (lines.length === 0) fail('the transmission list is empty after the batch');
  for (let i = 1; i < lines.length; ++i) if (lines[i].id > lines[i - 1].id) fail('the list is not newest first');
  const fresh = lines.filter((l) => l.isNew);
  if (fresh.length === 0) fail('no document is marked New after the batch');
  const links = await evaluate(`[...document.querySelectorAll('a.original')].map(a => a.href)`);
  const bytes = await evaluate(`fetch(${JSON.stringify(links[0])}).then(r => r.ok ? r.arrayBuffer() : null)
                                 .then(b => b ? b.byteLength : -1)`);
  if (!(bytes > 0)) fail('a document download gave ' + bytes);
  await accessible('/transmissions');
  await shot('transmissions.png');

  // A document's report page: its forms, each tag with its label, and nothing of it unescaped.
  await go(at(`/transmissions/${fresh[0].id}`));
  if (!(await evaluate(`document.querySelectorAll('.report section h2').length > 0 &&
                        document.querySelectorAll('.report td.l').length > 0`)))
    fail('the document page shows no report page');
  if (!(await evaluate(`document.body.textContent.includes(${JSON.stringify(fresh[0].ref)})`)))
    fail('the document page does not name its transmission');
  await accessible('/transmissions/ID');
  await shot('document.png');
  await go(at('/transmissions'));
  if ((await evaluate(`document.querySelectorAll('span.new').length`)) !== fresh.length)
    fail('looking at a document took its New marker');

  // Make report of the New documents: the markers go and the report's PDF holds their references.
  await evaluate(`document.querySelectorAll('input[data-new]').forEach(c => c.checked = true); true`);
  const reported = waitFor('Page.loadEventFired');
  await evaluate(`document.getElementById('make-report').click(); true`);
  await reported;
  await until(`!!document.getElementById('report-pdf')`, 'the report and its PDF');
  if ((await evaluate(`document.querySelectorAll('span.new').length`)) !== 0)
    fail('reported documents keep their New marker');
  const pdf = Buffer.from(await evaluate(`fetch(document.getElementById('report-pdf').href)
      .then(r => r.ok && r.headers.get('content-type') === 'application/pdf' ? r.arrayBuffer() : new ArrayBuffer(0))
      .then(b => { let s = ''; for (const c of new Uint8Array(b)) s += String.fromCharCode(c); return btoa(s); })`),
  'base64');
  if (pdf.subarray(0, 5).toString('latin1') !== '%PDF-') fail('the report download is not a PDF');
  const pdfPath = join(shots, 'transmission-report.pdf');
  writeFileSync(pdfPath, pdf);
  const text = spawnSync('pdftotext', [pdfPath, '-'], { encoding: 'utf8' });
  if (text.error) {
    console.log('desk: pdftotext missing (scripts/setup installs poppler-utils); the PDF text is not checked');
  } else {
    if (text.status !== 0) fail('pdftotext cannot read the report: ' + text.stderr);
    // Each document's pages close with its id; its returns carry the references the authority gave
    // (the clients' confirmation numbers).
    for (const l of fresh) if (!text.stdout.includes(`Document ${l.id} `)) fail(`the report's PDF lacks document ${l.id}`);
    for (const c of confirmations) if (!text.stdout.includes(c)) fail(`the report's PDF lacks reference ${c}`);
  }
  await accessible('/transmissions (reported)');
  await shot('transmissions-reported.png');

  // An error page is styled and leads back into the desk.
  await go(at('/clients/9/99'));
  if (!(await evaluate(`getComputedStyle(document.body).backgroundColor !== 'rgba(0, 0, 0, 0)' &&
                        !!document.getElementById('back')`))) fail('the error page is not styled or has no way back');
  await accessible('an error page');
  await shot('error.png');

  for (const html of [await page()]) if (html.includes('demo-pw')) fail('a password reached a page');

  // A narrow screen: the page itself never scrolls sideways (wide tables scroll in their own box).
  await send('Emulation.setDeviceMetricsOverride', { width: 390, height: 844, deviceScaleFactor: 2, mobile: true });
  for (const [path, name] of [['/clients', 'clients-narrow.png'], ['/clients/1/11', 'client-narrow.png'],
    ['/batches', 'batches-narrow.png'], ['/transmissions', 'transmissions-narrow.png'],
    [`/transmissions/${fresh[0].id}`, 'document-narrow.png']]) {
    await go(at(path));
    const overflow = await evaluate('document.documentElement.scrollWidth - window.innerWidth');
    if (overflow > 1) fail(`${path} is ${overflow}px wider than a narrow screen`);
    // Nothing inside scrolls sideways either: no box is wider than the screen.
    const wide = await evaluate(`[...document.querySelectorAll('main *')].filter(e => e.scrollWidth > e.clientWidth + 1 &&
      getComputedStyle(e).overflowX !== 'visible' && e.tagName !== 'PRE' && e.clientWidth > 1).map(e => e.tagName + '.' + e.className).slice(0, 3)`);
    if (wide.length) fail(`${path} scrolls sideways inside: ${wide}`);
    await accessible(path + ' (narrow)');
    await shot(name);
  }
  if (seasonUrl) {
    // A season's office of 120 clients: the list in pages of 50, found by name, number or SIN, filtered
    // with counts, and the one rejected return explained.
    await send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });
    const sBase = seasonUrl.replace(/\/\?t=.*$/, '');
    const sToken = new URL(seasonUrl).searchParams.get('t');
    const sAt = (path) => `${sBase}${path}${path.includes('?') ? '&' : '?'}t=${sToken}`;
    const ids = () => evaluate(`[...document.querySelectorAll('tr[data-client]')].map(r => r.dataset.client)`);
    const info = () => evaluate(`document.getElementById('page-info').textContent`);
    await go(sAt('/clients'));
    const first = await ids();
    if (first.length !== 50 || !(await info()).startsWith('1\u201350 of 120 clients')) fail('page 1: ' + (await info()));
    await accessible('/clients (120 clients)');
    await shot('season-clients.png');
    const next = waitFor('Page.loadEventFired');
    await evaluate(`document.getElementById('next-page').click(); true`);
    await next;
    const second = await ids();
    if (second.length !== 50 || second.some((id) => first.includes(id))) fail('page 2 repeats page 1 or is short');
    await go(sAt('/clients?page=3'));
    if ((await ids()).length !== 20 || (await evaluate(`!!document.getElementById('next-page')`))) fail('page 3 is not the last, of 20');
    // The search: a name (any order of its words, any case), a client number, family/client, the SIN's last digits.
    for (const [q, expected] of [['tremblay', ['1/11']], ['marie TREM', ['1/11']], ['Tremblay Marie', ['1/11']],
      ['11', ['1/11']], ['2/21', ['2/21']], ['4286', ['1/11']], ['Gagnon Aa', ['100/1000']], ['nobody', []],
      ['50%', []]]) {
      await go(sAt('/clients?q=' + encodeURIComponent(q)));
      const found = await ids();
      if (found.join() !== expected.join()) fail(`the search "${q}" found ${found}`);
      if ((await evaluate(`document.getElementById('q').value`)) !== q) fail(`the search box lost "${q}"`);
    }
    // The filters carry their counts; each shows what its count says.
    await go(sAt('/clients'));
    const counts = await evaluate(`Object.fromEntries([...document.querySelectorAll('#status-filter a')]
      .map(a => [a.dataset.filter, Number(a.querySelector('.count').textContent)]))`);
    if (counts[''] !== 120 || counts.accepted !== 1 || counts.rejected !== 1 || counts.awaiting !== 0 || counts.notsent !== 118)
      fail('the filter counts: ' + JSON.stringify(counts));
    for (const [status, expected] of [['rejected', ['1/11']], ['accepted', ['2/21']], ['awaiting', []]]) {
      await go(sAt('/clients?status=' + status));
      if ((await ids()).join() !== expected.join()) fail(`the ${status} filter shows ${await ids()}`);
    }
    await go(sAt('/clients?status=notsent&page=3'));
    if ((await ids()).length !== 18) fail('the not-sent filter does not page its 118 clients');
    await go(sAt('/clients?sort=status'));
    if ((await ids())[0] !== '1/11') fail('ordered by status, the rejected client is not first');
    await go(sAt('/clients?sort=activity'));
    if ((await ids()).slice(0, 2).sort().join() !== '1/11,2/21') fail('ordered by activity, the sent clients are not first');
    await go(sAt('/clients?sort=name&dir=desc'));
    if ((await ids())[0] === first[0]) fail('the reversed name order starts where the name order does');

    // The rejected client: what each code means in the office's words, the authority's text, what to do.
    await go(sAt('/clients?status=rejected'));
    const opened = waitFor('Page.loadEventFired');
    await evaluate(`document.querySelector('tr[data-client="1/11"] a').click(); true`);
    await opened;
    const why = await evaluate(`document.getElementById('why').innerText`);
    for (const words of ['E01', 'Schedule missing', '150', 'What to do next', 'for the next batch'])
      if (!why.includes(words)) fail(`the rejection does not say "${words}": ${why}`);
    const meaning150 = await evaluate(`[...document.querySelectorAll('#why li')].filter(l => l.textContent.startsWith('150'))
      .map(l => l.querySelector('.meaning')?.textContent || '')[0]`);
    if (!meaning150) fail('code 150 has no explanation from the error table');
    if (!(await evaluate(`document.getElementById('state-federal').textContent.startsWith('Rejected')`)))
      fail('the rejected client does not say so');
    if (!(await evaluate(`new URL(document.getElementById('resend-link').href).pathname === '/batches'`)))
      fail('the rejection does not lead to the next batch');
    // Followed, the link shows the Batches page with that client ticked for the batch.
    const link = await evaluate(`document.getElementById('resend-link').href`);
    await go(link);
    const picked = await evaluate(`[...document.querySelectorAll('input[name=client]')].map(c => c.value + (c.checked ? '+' : '-'))`);
    if (JSON.stringify(picked) !== JSON.stringify(['1:11+'])) fail('the rejection\'s batch link chooses ' + picked);
    await go(sAt('/clients/1/11'));
    await accessible('a rejected client');
    await shot('rejected-client.png');
    await send('Emulation.setDeviceMetricsOverride', { width: 390, height: 844, deviceScaleFactor: 2, mobile: true });
    for (const [path, name] of [['/clients', 'season-clients-narrow.png'], ['/clients/1/11', 'rejected-client-narrow.png']]) {
      await go(sAt(path));
      if ((await evaluate('document.documentElement.scrollWidth - window.innerWidth')) > 1) fail(`${path} is wider than a phone`);
      await accessible(path + ' (120 clients, narrow)');
      await shot(name);
    }
  }
  if (stallUrl) {
    await send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });
    const stallBase = stallUrl.replace(/\/\?t=.*$/, '');
    const stallToken = new URL(stallUrl).searchParams.get('t');
    const stallAt = (path) => `${stallBase}${path}?t=${stallToken}`;
    await go(stallAt('/batches'));
    await evaluate(`document.querySelector('input[name=client][value="1:11"]').checked = true; true`);
    const stallStarted = waitFor('Page.loadEventFired');
    await evaluate(`document.getElementById('start').click(); true`);
    await stallStarted;
    await until(`document.getElementById('job').dataset.running === '1' &&
                 document.getElementById('job-log').textContent.includes('Sending')`, 'the batch to reach the authority');
    // One run at a time: another batch, or the incoming processing, waits for this one.
    const refused = await evaluate(`Promise.all([
      fetch('/batches/start?t=${stallToken}', {method: 'POST', body: new URLSearchParams('client=2:21&federal=1')}),
      fetch('/incoming/run?t=${stallToken}', {method: 'POST', body: new URLSearchParams('')})]).then(rs => rs.map(r => r.status))`);
    if (refused.some((status) => status !== 409)) fail('a second run during a batch was answered ' + refused);
    if (otherUrl) {
      const other = new URL(otherUrl);
      const r = await fetch(`${other.origin}/batches/start?t=${other.searchParams.get('t')}`,
        { method: 'POST', body: new URLSearchParams('client=2:21&federal=1'), redirect: 'manual' });
      if (r.status !== 409) fail('another desk on the folder started a batch during one: ' + r.status);
    }
    const cancelled = waitFor('Page.loadEventFired');
    await evaluate(`document.getElementById('cancel').click(); true`);
    await cancelled;
    await until(`!!document.getElementById('job') && document.getElementById('job').dataset.running === '0'`,
      'the cancelled batch to end');
    const ended = await evaluate(`document.getElementById('job-result').textContent`);
    if (!ended.includes('cancelled')) fail('the batch did not end cancelled: ' + ended);
    const stalledOutcomes = await evaluate(`[...document.querySelectorAll('td.outcome')].map(c => c.textContent)`);
    if (stalledOutcomes.join() !== 'not sent') fail('the cancelled return: ' + stalledOutcomes);
    await shot('batches-cancelled.png');
  }
  if (axeSource) console.log(`desk: axe-core found no violation on ${checked.size} pages`);
  console.log('desk in the browser: ok');
} catch (e) {
  if (!process.exitCode) {
    console.error('FAIL: ' + e.message);
    process.exitCode = 1;
  }
} finally {
  ws.close();
  chromium.kill('SIGTERM');
  await new Promise((r) => chromium.once('exit', r));
  // Chromium's helper processes may still be writing the profile as the browser exits: retry, and never
  // let the clean-up of a temporary folder decide the test.
  try {
    rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (e) {
    console.error('note: could not remove ' + profile + ': ' + e.message);
  }
}
