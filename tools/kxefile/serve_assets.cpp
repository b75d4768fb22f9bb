// The desk's style sheet and script, built into the program: the desk serves nothing from outside.
#include "serve_assets.h"

namespace kxefile::desk {

// The raw string ends at the first )CSS" sequence, so the sheet itself must not contain that text.
// The class names are a contract with the page markup: the question form, for one, relies on
// .notice and button.danger. Order matters where selectors weigh the same: the max-width block
// stays last so that its th,td and .table-wrap rules override the earlier ones. On narrow screens
// tables take a fixed layout and break long words rather than scroll sideways. The .skip link sits
// above the window until it gets focus, and .sr hides text from the eye while leaving it to screen
// readers.
const char* const kDeskCss = R"CSS(
*{box-sizing:border-box}
body{margin:0;font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:#1d2733;background:#f4f6f8}
header{display:flex;flex-wrap:wrap;align-items:center;gap:.5rem 1.5rem;padding:.6rem 1.2rem;background:#1f3a5a;color:#fff}
header .brand{font-weight:600;letter-spacing:.02em}
header nav{display:flex;flex-wrap:wrap;gap:.3rem}
header nav a{color:#f1f6fb;text-decoration:none;padding:.3rem .7rem;border-radius:4px}
header nav a.active,header nav a:hover{background:#35577f;color:#fff}
main{max-width:1240px;margin:0 auto;padding:1rem 1.2rem 3rem}
h1{font-size:1.5rem;margin:.4rem 0 .8rem}
h2{font-size:1.15rem;margin:1.4rem 0 .5rem}
.muted{color:#4a5663}
.skip{position:absolute;left:.5rem;top:-3rem;background:#fff;color:#1f3a5a;padding:.4rem .8rem;border-radius:4px;z-index:10}
.skip:focus{top:.5rem}
.sr{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
a{color:#1f4f8a}
:focus-visible{outline:3px solid #c05600;outline-offset:2px}
main:focus{outline:none}
.search{display:flex;flex-direction:column;gap:.3rem;margin:.6rem 0;max-width:36rem}
.search-row{display:flex;gap:.4rem}.search-row input{flex:1;min-width:0;font:inherit;padding:.4rem .5rem;border:1px solid #5c6b7a;border-radius:4px}
.search-row button{margin:0}
.filters .count{font-size:.8rem;opacity:.9}
.pager{display:flex;flex-wrap:wrap;align-items:center;gap:.4rem 1rem;margin:.6rem 0}.pager p{margin:0}
td .why{display:block;font-weight:400;color:#1d2733;font-size:.85rem}
thead th a{color:inherit}
section.why{background:#fff;border:1px solid #e3a29c;border-left:4px solid #b42318;border-radius:6px;padding:.2rem 1rem .6rem;margin:1rem 0}
section.why .code{font-family:ui-monospace,monospace}
section.why .authority{display:block;color:#4a5663}
.table-wrap{overflow-x:auto;background:#fff;border:1px solid #d6dde4;border-radius:6px}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;padding:.45rem .6rem;border-bottom:1px solid #e6ebf0;vertical-align:top}
thead th{background:#eef2f6;font-weight:600;white-space:nowrap}
td.state{white-space:nowrap;font-weight:600}
td.state.accepted{color:#18794e}td.state.rejected{color:#b42318}td.state.process{color:#7a5200}td.state.none{color:#4a5663;font-weight:400}td.state.na{color:#4a5663;font-weight:400}
.bit{display:inline-block;font-size:.78rem;background:#e8eef5;border-radius:3px;padding:0 .35rem;margin:.1rem 0}
.filters{display:flex;flex-wrap:wrap;gap:.4rem;margin:.6rem 0}
.filters a{padding:.25rem .8rem;border:1px solid #b9c6d3;border-radius:999px;text-decoration:none;color:#1f3a5a;background:#fff}
.filters a.active{background:#1f3a5a;color:#fff;border-color:#1f3a5a}
dl.facts{display:grid;grid-template-columns:max-content 1fr;gap:.3rem 1rem;background:#fff;border:1px solid #d6dde4;border-radius:6px;padding:.8rem}
dl.facts dt{font-weight:600}dl.facts dd{margin:0}
pre{background:#101820;color:#d8e2ec;padding:.8rem;border-radius:6px;max-height:22rem;overflow:auto;white-space:pre-wrap;word-break:break-word}
button{font:inherit;padding:.45rem 1rem;border-radius:4px;border:1px solid #1f3a5a;background:#1f3a5a;color:#fff;cursor:pointer;margin:.6rem 0}
button[disabled]{opacity:.5;cursor:default}
button.danger{background:#b42318;border-color:#b42318}
fieldset{border:1px solid #d6dde4;border-radius:6px;margin:.8rem 0;background:#fff}
details{margin-top:1.2rem}
.new{display:inline-block;font-size:.78rem;font-weight:600;background:#fde7c2;color:#7a4b00;border-radius:3px;padding:0 .35rem}
.notice{background:#fff;border:1px solid #9cc3e5;border-left:4px solid #1f3a5a;border-radius:6px;padding:.2rem .9rem;margin:.6rem 0}
.notice code{word-break:break-all}.problem{color:#b42318}
.report section{background:#fff;border:1px solid #d6dde4;border-radius:6px;padding:.2rem .8rem .6rem;margin:.8rem 0;overflow-x:auto}
.report table{width:auto}.report td{border:0;padding:.1rem .6rem}.report td.l{color:#5c6b7a}.report tr.gap td{padding-top:.7rem}
.report p.note{color:#b42318}
@media (max-width:640px){
 body{font-size:14px}
 main{padding:.6rem .6rem 2rem}
 th,td{padding:.35rem .4rem}
 dl.facts{grid-template-columns:1fr}
 .table-wrap{overflow-x:visible}
 table{table-layout:fixed}
 th,td{overflow-wrap:anywhere;word-break:break-word}
 thead th{white-space:normal}
 td.state{white-space:normal}
 .report section{overflow-x:visible}
 .report table{width:100%;table-layout:fixed}
 pre{max-width:100%}
}
)CSS";

// The script counts the newlines already in the log to know where to go on: "a\nb\n" splits into
// three pieces, so the first request asks from=2. That holds as long as the page ends each log
// line with a newline. The next poll is set once a reply has been handled, so requests do not
// overlap; a failed one is retried after 2 seconds with the same count. Lines go in as text nodes,
// so markup in a log is shown, not interpreted. The data-question attribute must hold the current
// question's number after a reload, or the page would reload again at each poll.
const char* const kDeskJs = R"JS(
// Follows a running batch or incoming run: polls the desk for new log lines and reloads the page
// once the run has ended, so the page shows its result.
(function () {
  var job = document.getElementById('job');
  if (!job || job.getAttribute('data-running') !== '1') return;
  var token = document.body.getAttribute('data-token');
  var log = document.getElementById('job-log');
  var state = document.getElementById('job-state');
  var lines = log.textContent ? log.textContent.split('\n').length - 1 : 0;
  function poll() {
    fetch('/api/job?t=' + encodeURIComponent(token) + '&from=' + lines, {cache: 'no-store'})
      .then(function (r) { if (!r.ok) throw new Error(r.status); return r.json(); })
      .then(function (j) {
        j.lines.forEach(function (line) { log.appendChild(document.createTextNode(line + '\n')); });
        lines = j.lineCount;
        log.scrollTop = log.scrollHeight;
        // A question the run asks (or one answered elsewhere) is shown by the page itself.
        if (j.running && String(j.question) !== job.getAttribute('data-question')) {
          location.reload();
        } else if (j.running) {
          state.textContent = j.cancelRequested ? 'cancelling' : j.question ? 'waiting for your answer' : 'running';
          setTimeout(poll, 500);
        } else {
          location.reload();
        }
      })
      .catch(function () { setTimeout(poll, 2000); });
  }
  setTimeout(poll, 300);
})();
)JS";

}  // namespace kxefile::desk
