// The desk's Batches and Incoming pages as an office uses them, in headless Chromium: "select all that
// match" (accepted returns left out), a batch's result in a sentence, an accepted return refused and then re-sent once confirmed, a
// corporate batch whose e-file authorisation question is answered in the page, and Incoming saying what
// waits, and a Quebec corporate batch whose preparer password is typed in the page. Screenshots at
// 1280x900 and 390x844 go to the folder given.
// With CO17_DESK_URL, a Quebec corporate batch whose preparer password is asked for and typed in the page.
// Usage: node --experimental-websocket desk_batches.mjs T1_DESK_URL T1_FOLDER T2_DESK_URL SCREENSHOT_FOLDER [CO17_DESK_URL]
import { existsSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openBrowser, deskAt, fail } from './desk_cdp.mjs';

const [t1Url, t1Folder, t2Url, shots, co17Url] = process.argv.slice(2);
const t1 = deskAt(t1Url);
const t2 = deskAt(t2Url);
const b = await openBrowser(shots);

const ended = `!!document.getElementById('job') && document.getElementById('job').dataset.running === '0'`;
const text = (selector) => b.evaluate(`(document.querySelector(${JSON.stringify(selector)}) || {}).textContent || ''`);
const boxes = () => b.evaluate(`Object.fromEntries([...document.querySelectorAll('input[name=client]')]
  .map(c => [c.value, c.checked ? 'ticked' : c.disabled ? 'locked' : 'free']).sort())`);
async function bothSizes(name) {
  await b.shot(`${name}.png`);
  await b.viewport(390, 844);
  const overflow = await b.evaluate('document.documentElement.scrollWidth - window.innerWidth');
  if (overflow > 1) fail(`${name} is ${overflow}px wider than a phone's screen`);
  await b.shot(`${name}-narrow.png`);
  await b.viewport(1280, 900);
}

try {
  // Incoming before anything was sent: nothing waits, the page says so before it runs, and the run says
  // it had nothing to do.
  await b.go(t1.at('/incoming'));
  if (!(await text('#waiting')).startsWith('Nothing to do')) fail('Incoming before a batch: ' + (await text('#waiting')));
  await b.clickAndLoad('#run-incoming');
  await b.until(ended, 'the incoming processing to end');
  if (!(await text('#job-summary')).startsWith('Nothing to do')) fail('an empty incoming run: ' + (await text('#job-summary')));

  // "Select all that match" within a search chooses what the search finds, and only that.
  await b.go(t1.at('/batches?q=Gagnon'));
  await b.clickAndLoad('#select-matching');
  const searched = await boxes();
  if (JSON.stringify(searched) !== JSON.stringify({ '2:21': 'ticked' })) fail('select all matching Gagnon: ' + JSON.stringify(searched));
  if ((await text('#all-chosen')) !== '1 client that matches is chosen, on every page.') fail('the choice says ' + (await text('#all-chosen')));
  if ((await b.evaluate(`new FormData(document.getElementById('batch-form')).get('q')`)) !== 'Gagnon')
    fail('the batch form does not carry the search it chose by');
  // Without a search it chooses every client; the batch ends in a sentence naming the rejected client
  // and the authority's reason (the scenario rejects the second return).
  await b.go(t1.at('/batches'));
  await b.clickAndLoad('#select-matching');
  const first = await boxes();
  if (JSON.stringify(first) !== JSON.stringify({ '1:11': 'ticked', '2:21': 'ticked', '3:31': 'ticked' }))
    fail('select all that match: ' + JSON.stringify(first));
  if (!(await b.evaluate(`document.getElementById('internet').checked`))) fail('internet transmission is not offered ticked');
  await b.clickAndLoad('#start');
  await b.until(ended, 'the batch to end');
  const summary = await text('#job-summary');
  if (summary !== '2 accepted, 1 rejected (Jean Gagnon: E01 Schedule missing).') fail('batch sentence: ' + summary);
  const log = await text('#job-log');
  if (log.includes('Ctrl-C')) fail('the browser log tells to press Ctrl-C');
  if (!log.includes('Press Cancel to stop')) fail('the log does not name the page\'s Cancel: ' + log);
  if (/exit code/i.test(await text('#job-state'))) fail('the run state is an exit code');
  await bothSizes('batches-result');

  // Accepted clients cannot be ticked, and "select all that match" leaves them out, saying so.
  await b.go(t1.at('/batches?select=all'));
  const second = await boxes();
  if (JSON.stringify(second) !== JSON.stringify({ '1:11': 'locked', '2:21': 'ticked', '3:31': 'locked' }))
    fail('after the batch: ' + JSON.stringify(second));
  if ((await text('#all-chosen')) !== '1 client that matches is chosen, on every page (2 accepted returns left out).')
    fail('the choice after the batch says ' + (await text('#all-chosen')));
  // Everything that matches, posted with a re-send asked for, is confirmed first, naming the accepted clients only.
  const allResend = await b.evaluate(`fetch('/batches/start?t=${t1.token}', {method: 'POST',
      body: new URLSearchParams('all=1&federal=1&internet=1&resend=1')}).then(r => r.text())`);
  if (!allResend.includes('id="resend-question"') || !allResend.includes('Marie') || allResend.includes('Jean Gagnon ('))
    fail('all that match with a re-send was not confirmed first, naming the accepted clients');
  const marie = await text('tr[data-client="1/11"] td.confirmation');
  const confirmation = marie.trim().split(/\s+/)[0];
  if (!confirmation) fail('an accepted client shows no confirmation: ' + marie);

  // A form posted with an accepted client anyway is refused, naming the client and its confirmation.
  const refused = await b.evaluate(`fetch('/batches/start?t=${t1.token}', {method: 'POST',
      body: new URLSearchParams('client=1:11&federal=1&internet=1')}).then(async r => [r.status, await r.text()])`);
  if (refused[0] !== 409 || !refused[1].includes('Marie') || !refused[1].includes(confirmation))
    fail('an accepted client posted without a re-send: ' + refused[0]);
  // Asked for, the re-send is confirmed on a page naming the client and its confirmation, then sent.
  await b.clickAndLoad('#resend-on');
  await b.evaluate(`document.getElementById('pick-1-11').checked = true; true`);
  await b.clickAndLoad('#start');
  const named = await text('#resend-clients');
  if (!named.includes('Marie') || !named.includes(confirmation) || named.includes('Jean'))
    fail('the re-send confirmation names: ' + named);
  if (await b.evaluate(`!!document.getElementById('job') && document.getElementById('job').dataset.running === '1'`))
    fail('the re-send started before it was confirmed');
  await bothSizes('batches-resend-confirm');
  // A confirmation given for other clients is no confirmation for this one: it is asked again.
  const other = await b.evaluate(`fetch('/batches/start?t=${t1.token}', {method: 'POST',
      body: new URLSearchParams('client=1:11&federal=1&internet=1&resend=1&confirmed=3:31')}).then(r => r.text())`);
  if (!other.includes('id="resend-question"')) fail('a re-send confirmed for another client started');
  await b.clickAndLoad('#resend-confirm');
  await b.until(ended, 'the re-send to end');
  const resent = await text('#job-summary');
  if (resent !== '1 accepted.') fail('the re-send: ' + resent);

  // Incoming: how many files wait before it runs, and what became of them; a file it cannot read stays.
  const damaged = join(t1Folder, 'E_IN', 'KX&&ACK.999');
  writeFileSync(damaged, 'not an acknowledgement');
  await b.go(t1.at('/incoming'));
  if ((await text('#waiting')) !== '1 file waits to be archived or processed.') fail('Incoming with a file: ' + (await text('#waiting')));
  await b.clickAndLoad('#run-incoming');
  await b.until(ended, 'the incoming processing to end');
  const processed = await text('#job-summary');
  if (processed !== '0 incoming files processed, 0 sent files archived; 1 incoming file stays in the incoming folder (the log says why).' ||
      /exit code/i.test(await text('#job-state')))
    fail('incoming sentence: ' + processed);
  if (!existsSync(damaged)) fail('an incoming file that cannot be processed was removed');
  await bothSizes('incoming-result');
  rmSync(damaged);
  await b.go(t1.at('/incoming'));
  if (!(await text('#waiting')).startsWith('Nothing to do')) fail('Incoming once the file is gone: ' + (await text('#waiting')));

  // A corporate batch whose authorisation is refused in the page: the return is not sent.
  await b.go(t2.at('/batches'));
  await b.evaluate(`document.getElementById('pick-5-51').checked = true; true`);
  await b.clickAndLoad('#start');
  await b.until(`!!document.getElementById('question')`, 'the authorisation question');
  await b.clickAndLoad('#answer-no');
  await b.until(ended, 'the refused corporate batch to end');
  const refusedT2 = await text('#job-summary');
  if (refusedT2 !== '1 not sent (Maple Ridge Ltd).') fail('the refused authorisation: ' + refusedT2);

  // Asked again, its question waits in the page until it is answered there.
  await b.go(t2.at('/batches'));
  await b.evaluate(`document.getElementById('pick-5-51').checked = true; true`);
  await b.clickAndLoad('#start');
  await b.until(`!!document.getElementById('question')`, 'the authorisation question');
  const question = await text('#question');
  if (!question.includes('E-file authorization') || !question.includes('Maple Ridge Ltd')) fail('the question: ' + question);
  if ((await text('#job-state')) !== 'waiting for your answer') fail('the run does not say it waits: ' + (await text('#job-state')));
  await bothSizes('batches-question');
  // Unanswered it stays: a few seconds later the run still waits on the same question.
  await new Promise((r) => setTimeout(r, 2000));
  const still = await b.evaluate(`fetch('/api/job?t=${t2.token}').then(r => r.json())`);
  if (!still.running || !still.question) fail('the batch went on without an answer: ' + JSON.stringify(still));
  // Only the question's own buttons answer it.
  const odd = await b.evaluate(`fetch('/jobs/answer?t=${t2.token}', {method: 'POST', body: new URLSearchParams(
      'question=' + document.querySelector('input[name=question]').value + '&back=/batches&answer=yes')}).then(r => r.status)`);
  if (odd !== 400) fail('an OK-or-Cancel question took "yes": ' + odd);
  await b.clickAndLoad('#answer-yes');
  await b.until(ended, 'the corporate batch to end');
  const filed = await text('#job-summary');
  if (filed !== '1 accepted.') fail('the corporate batch: ' + filed);
  if ((await text('#job-log')).includes('kxefile-question')) fail('the question marker reached the log');
  // An answer to a question no run waits on is refused.
  const stale = await b.evaluate(`fetch('/jobs/answer?t=${t2.token}', {method: 'POST',
      body: new URLSearchParams('question=1&back=/batches&answer=ok')}).then(r => r.status)`);
  if (stale !== 409) fail('an answer to no question was taken: ' + stale);
  if (co17Url) {
    const co17 = deskAt(co17Url);
    await b.go(co17.at('/batches'));
    await b.evaluate(`document.getElementById('pick-6-6').checked = true;
      document.querySelector('input[name=federal]').checked = false;
      document.querySelector('input[name=quebec]').checked = true; true`);
    await b.clickAndLoad('#start');
    await b.until(`!!document.getElementById('answer-password')`, 'the password prompt');
    if ((await b.evaluate(`document.getElementById('answer-password').type`)) !== 'password') fail('the password is typed in the clear');
    await bothSizes('batches-password');
    await b.evaluate(`document.getElementById('answer-password').value = 'typed-pw-42'; true`);
    await b.clickAndLoad('#answer-give');
    await b.until(ended, 'the CO-17 batch to end');
    const html = await b.evaluate('document.documentElement.outerHTML');
    if (html.includes('typed-pw-42')) fail('the password typed reached the page');
    const co17Summary = await text('#job-summary');
    if (co17Summary !== '1 accepted.') fail('the CO-17 batch: ' + co17Summary);
  }
  console.log('desk batches in the browser: ok');
} catch (e) {
  if (!process.exitCode) {
    console.error('FAIL: ' + e.message);
    process.exitCode = 1;
  }
} finally {
  await b.close();
}
