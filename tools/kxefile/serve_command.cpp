#include "serve_command.h"

#include <CLI/CLI.hpp>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "acks_command.h"
#include "client_json.h"
#include "client_view.h"
#include "commands.h"
#include "frame/outgoing_files.h"
#include "host_session.h"
#include "platform/files.h"
#include "output.h"
#include "platform/text.h"
#include "client_list.h"
#include "serve_assets.h"
#include "serve_batches.h"
#include "serve_job.h"
#include "serve_office.h"
#include "serve_pages.h"
#include "serve_queue.h"
#include "serve_transmissions.h"

namespace kxefile {
namespace {

using nlohmann::json;

// 24 random bytes become 48 hex digits, byte 0xa7 giving "a7", so the token needs no escaping in
// an address. An empty result means the generator failed, and RunServe then refuses to start.
std::string RandomToken() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// The desk starts its own program for batches and incoming runs. readlink does not terminate the
// text, so its length is taken from the return value.
std::string SelfPath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "kxefile";
}

// A client number as the desk's addresses and forms carry it: 1 to 9 digits, not 0.
bool ParseNumber(const std::string& text, long* value) {
  // Nine digits at most keep the value within an int, so std::stol cannot overflow and the later
  // casts to int lose nothing. "007" is taken as 7. A text of the wrong form leaves *value
  // untouched.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::stol(text);
  return *value > 0;
}

// A client as the desk's forms ("family:client") and links ("family/client") name it.
bool ParseClientId(const std::string& text, long* family, long* client) {
  const std::size_t mark = text.find_first_of(":/");
  return mark != std::string::npos && ParseNumber(text.substr(0, mark), family) &&
         ParseNumber(text.substr(mark + 1), client);
}

// The CSRF token and account of the request being answered on this thread (the network listener's
// session); the handlers put the token in their links and forms as the loopback desk puts its own.
thread_local std::string tRequestToken;
thread_local std::string tRequestUser;

// Log lines and names may hold bytes that are not valid UTF-8. By default dump throws on them;
// here they become replacement characters.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

class Desk {
 public:
  Desk(std::string folder, std::string token, int port, office::Gate* gate = nullptr)
      : folder_(std::move(folder)), token_(std::move(token)), port_(port), gate_(gate), job_(folder_), self_(SelfPath()) {
    if (gate_) queue_ = std::make_unique<DeskQueue>(job_);
  }

  void Install(httplib::Server& server);

 private:
  bool Allowed(const httplib::Request& req, httplib::Response& res) const;
  const std::string& Token() const { return gate_ ? tRequestToken : token_; }
  void Fail(httplib::Response& res, int status, const std::string& title, const std::string& text) const {
    res.status = status;
    // Every handler runs after the token was checked: its page links back into the desk.
    res.set_content(desk::ErrorPage(status, title, text, Token()), "text/html; charset=utf-8");
  }
  // A request refused before its token is known good: its page shows no link that carries the token.
  void Refuse(httplib::Response& res, int status, const std::string& title, const std::string& text) const {
    res.status = status;
    res.set_content(desk::ErrorPage(status, title, text), "text/html; charset=utf-8");
  }
  void Html(httplib::Response& res, const std::string& page) const {
    res.set_content(gate_ ? office::AddAccountBar(page, tRequestUser, tRequestToken) : page, "text/html; charset=utf-8");
  }
  void SeeOther(httplib::Response& res, const std::string& path) const {
    res.status = 303;
    res.set_header("Location", path + (path.find('?') == std::string::npos ? "?t=" : "&t=") + Token());
  }
  // A client's line of the client list; false when there is none. Called with the host lock held.
  bool Row(long family, long client, kxhost::ClientListRow* row, std::string* error = nullptr);
  // The clients matching `search` whose return was accepted in one of `jurisdictions` ("" for any).
  // Called with the host lock held.
  bool AcceptedIds(const std::string& search, const std::vector<std::string>& jurisdictions,
                   std::set<std::pair<long, long>>* ids, std::string* error);
  // The page of the client list the request's search, filters, order and page name; false when it
  // answered the request itself (a value the list does not know, the database unreadable).
  bool ListPage(const httplib::Request& req, httplib::Response& res, kxhost::ClientListQuery* query,
                kxhost::ClientListPage* page);
  // The last batch run with its result in a sentence (the clients named). Holds the host lock.
  DeskJob::Snapshot BatchJob();
  // Every client's states, by family and client number. Holds no lock of its own.
  std::map<std::pair<long, long>, kxhost::ClientStates> States();

  const std::string folder_;
  const std::string token_;
  const int port_;
  office::Gate* const gate_;  // the network listener's sign-in and roles; null on loopback
  DeskJob job_;
  std::unique_ptr<DeskQueue> queue_;  // the network listener's waiting batches (several preparers)
  const std::string self_;
  std::mutex host_;  // the host session is one per process and not shared between threads
  std::mutex incoming_;
  int incomingJob_ = 0;
  std::map<std::pair<long, long>, kxhost::ClientStates> incomingBefore_;
  json incomingChanges_ = json::array();
  int changesFor_ = 0;
  // The reports made here, the newest last: what the list page says about them and their PDFs.
  std::map<int, desk::MadeReport> made_;
  std::map<int, std::string> pdfs_;
  int lastPdf_ = 0;
};

// The desk is driven only by the browser that opened its printed address: the token on every request,
// the Host header naming the loopback address (no DNS rebinding), nothing from another site (the
// browser's Sec-Fetch-Site and Origin), and no cross-origin access granted (no CORS headers at all).
bool Desk::Allowed(const httplib::Request& req, httplib::Response& res) const {
  if (gate_) return gate_->Allowed(req, res, &tRequestToken, &tRequestUser);
  const std::string port = std::to_string(port_);
  const std::string host = req.get_header_value("Host");
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
    Refuse(res, 403, "Forbidden", "This desk answers only at its own loopback address.");
    return false;
  }
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  const std::string origin = req.get_header_value("Origin");
  if ((!site.empty() && site != "same-origin" && site != "none") ||
      (!origin.empty() && origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port)) {
    Refuse(res, 403, "Forbidden", "Requests from other sites are refused.");
    return false;
  }
  if (req.method != "GET" && req.method != "POST" && req.method != "HEAD") {
    Refuse(res, 405, "Method not allowed", "The desk answers GET and POST only.");
    return false;
  }
  // The style sheet and script hold nothing of the office's: a refusal's page can be styled too.
  if (req.method == "GET" && (req.path == "/assets/desk.css" || req.path == "/assets/desk.js")) return true;
  const std::string token = req.get_param_value("t");
  if (token.size() != token_.size() || CRYPTO_memcmp(token.data(), token_.data(), token_.size()) != 0) {
    Refuse(res, 403, "Forbidden", "Open the desk with the address kxefile serve printed; it carries the desk's token.");
    return false;
  }
  return true;
}

bool Desk::Row(long family, long client, kxhost::ClientListRow* row, std::string* error) {
  kxhost::ClientListQuery query;
  query.search = std::to_string(family) + "/" + std::to_string(client);
  query.pageSize = 1000;
  kxhost::ClientListPage page;
  if (!kxhost::QueryClientList(query, &page, error)) return false;
  for (const kxhost::ClientListRow& r : page.rows)
    if (r.familyId == family && r.clientId == client) {
      *row = r;
      return true;
    }
  return false;
}

bool Desk::AcceptedIds(const std::string& search, const std::vector<std::string>& jurisdictions,
                       std::set<std::pair<long, long>>* ids, std::string* error) {
  ids->clear();
  for (const std::string& jurisdiction : jurisdictions) {
    kxhost::ClientListQuery query;
    query.search = search;
    query.status = "accepted";
    query.jurisdiction = jurisdiction;
    std::vector<std::pair<long, long>> found;
    if (!kxhost::MatchingClientIds(query, &found, error)) return false;
    ids->insert(found.begin(), found.end());
  }
  return true;
}

std::map<std::pair<long, long>, kxhost::ClientStates> Desk::States() {
  std::vector<kxhost::ClientStates> all;
  std::string error;
  if (!kxhost::AllClientStates(&all, &error)) std::fprintf(stderr, "kxefile serve: %s\n", error.c_str());
  std::map<std::pair<long, long>, kxhost::ClientStates> states;
  for (const kxhost::ClientStates& s : all) states[{s.familyId, s.clientId}] = s;
  return states;
}

bool Desk::ListPage(const httplib::Request& req, httplib::Response& res, kxhost::ClientListQuery* query,
                    kxhost::ClientListPage* page) {
  std::string problem;
  if (!desk::ListQueryFrom([&req](const char* name) { return req.get_param_value(name); }, query, &problem)) {
    Fail(res, 400, "Bad request", "The list cannot show that: " + problem + ".");
    return false;
  }
  std::lock_guard<std::mutex> lock(host_);
  if (!kxhost::QueryClientList(*query, page, &problem)) {
    std::fprintf(stderr, "kxefile serve: %s\n", problem.c_str());
    Fail(res, 503, "Client data unavailable", problem);
    return false;
  }
  return true;
}

DeskJob::Snapshot Desk::BatchJob() {
  DeskJob::Snapshot job = job_.Get();
  if (job.kind != "batch") return DeskJob::Snapshot{};
  if (job.running) return job;
  // Only the clients the sentence names are looked up, each by its own line of the list.
  job.summary = desk::BatchSentence(job, [this](long family, long client, bool withProblem) {
    desk::ClientFacts facts;
    kxhost::ClientListRow row;
    if (!Row(family, client, &row)) return facts;
    facts.name = desk::CandidateOf(row).name;
    if (!withProblem) return facts;
    // The authority's reason, as the client's history recorded it last.
    const json errors = ClientJson(family, client)["errorKeywords"];
    if (errors.is_array() && !errors.empty() && errors.back()["text"].is_string())
      facts.problem = errors.back()["text"].get<std::string>();
    return facts;
  });
  return job;
}

void Desk::Install(httplib::Server& server) {
  httplib::Headers headers = {{"Content-Security-Policy",
                                "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                                "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
                               {"X-Content-Type-Options", "nosniff"},
                               {"X-Frame-Options", "DENY"},
                               {"Referrer-Policy", "same-origin"},
                               {"Cache-Control", "no-store"}};
  // Browsers that reached the desk over TLS once keep to TLS for it.
  if (gate_) headers.emplace("Strict-Transport-Security", "max-age=31536000");
  server.set_default_headers(headers);
  if (gate_) {
    gate_->Install(server);
    server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      gate_->Audit(req, res, tRequestUser);
    });
  }
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // A refused request's body is never read: its connection must not carry a next request, whose
    // start the server would take from that body.
    const auto refused = [&req, &res] {
      if (req.has_header("Transfer-Encoding") || (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0"))
        res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    };
    if (!Allowed(req, res)) return refused();
    // A folder moved away or replaced under the desk is not followed: its old place is not written
    // (desk.lock, the archive's folders) and the database opened is not shown beside another's files.
    std::string changed;
    bool unchanged = false;
    {
      std::lock_guard<std::mutex> lock(host_);
      unchanged = kxhost::DataFolderUnchanged(&changed);
    }
    if (!unchanged) {
      std::fprintf(stderr, "kxefile serve: %s\n", changed.c_str());
      Fail(res, 503, "Data folder unavailable", changed + ". Stop this desk and start it again on the folder where it is now.");
      return refused();
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      if (res.status == 404)
        Fail(res, 404, "Not found", "The desk has no such page.");
      else
        Fail(res, res.status, "Error", "The request could not be answered.");
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "kxefile serve: %s\n", what.c_str());
    Fail(res, 500, "Internal error", what);
  });

  server.Get("/", [this](const httplib::Request&, httplib::Response& res) { SeeOther(res, "/clients"); });
  server.Get("/assets/desk.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(desk::kDeskCss, "text/css; charset=utf-8");
  });
  server.Get("/assets/desk.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(desk::kDeskJs, "text/javascript; charset=utf-8");
  });

  server.Get("/clients", [this](const httplib::Request& req, httplib::Response& res) {
    kxhost::ClientListQuery query;
    kxhost::ClientListPage page;
    if (!ListPage(req, res, &query, &page)) return;
    Html(res, desk::ClientsPage(Token(), folder_, query, page));
  });
  server.Get(R"(/clients/([^/]+)/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    long family = 0, client = 0;
    if (!ParseNumber(req.matches[1], &family) || !ParseNumber(req.matches[2], &client))
      return Fail(res, 404, "Not found", "A client is named by its family and client numbers.");
    std::lock_guard<std::mutex> lock(host_);
    if (!kxhost::ClientExists(family, client))
      return Fail(res, 404, "Not found",
                  "There is no client " + std::to_string(family) + "/" + std::to_string(client) + " in this data folder.");
    // The client's own list line: its states read as the list reads them.
    kxhost::ClientListRow row;
    std::string error;
    if (!Row(family, client, &row, &error) && !error.empty()) return Fail(res, 503, "Client data unavailable", error);
    std::string name = row.firstName;
    if (!row.lastName.empty()) name += (name.empty() ? "" : " ") + row.lastName;
    Html(res, desk::ClientPage(Token(), name, ClientJson(family, client), row));
  });

  server.Get("/transmissions", [this](const httplib::Request& req, httplib::Response& res) {
    long made = 0;
    const std::string which = req.get_param_value("report");
    if (!which.empty() && !ParseNumber(which, &made)) return Fail(res, 400, "Bad request", "report is a report's number.");
    std::lock_guard<std::mutex> lock(host_);
    json rows;
    std::string problem;
    if (!desk::TransmissionRows(&rows, &problem)) return Fail(res, 503, "Archive unavailable", problem);
    const auto report = made_.find(static_cast<int>(made));
    Html(res, desk::TransmissionsPage(Token(), rows, report == made_.end() ? nullptr : &report->second));
  });
  server.Post("/transmissions/report", [this](const httplib::Request& req, httplib::Response& res) {
    std::vector<int> ids;
    for (std::size_t i = 0, n = req.get_param_value_count("id"); i < n; ++i) {
      long id = 0;
      const std::string text = req.get_param_value("id", i);
      if (!ParseNumber(text, &id)) return Fail(res, 400, "Bad request", "\"" + text + "\" is not a document's id.");
      ids.push_back(static_cast<int>(id));
    }
    if (ids.empty()) return Fail(res, 400, "Bad request", "Choose at least one document for the report.");
    std::lock_guard<std::mutex> lock(host_);
    ReportWritten written;
    std::string pdf, problem;
    const int rc = desk::MakeReport(ids, &written, &pdf, &problem);
    if (rc == 3) return Fail(res, 404, "Not found", problem);
    if (!written.fileWritten) return Fail(res, 503, "No report made", problem);
    desk::MadeReport made{0, written.path, written.documents, written.reported, problem};
    const int number = ++lastPdf_;
    if (!pdf.empty()) {
      made.pdf = number;
      pdfs_[number] = std::move(pdf);
    }
    made_[number] = std::move(made);
    // A few recent reports are enough to download again; older PDFs are in their report files.
    while (made_.size() > 8) made_.erase(made_.begin());
    while (pdfs_.size() > 8) pdfs_.erase(pdfs_.begin());
    SeeOther(res, "/transmissions?report=" + std::to_string(number));
  });
  server.Get(R"(/transmissions/reports/([^/]+)\.pdf)", [this](const httplib::Request& req, httplib::Response& res) {
    long number = 0;
    if (!ParseNumber(req.matches[1], &number)) return Fail(res, 404, "Not found", "A report is named by its number.");
    std::lock_guard<std::mutex> lock(host_);
    const auto pdf = pdfs_.find(static_cast<int>(number));
    if (pdf == pdfs_.end())
      return Fail(res, 404, "Not found", "This desk has no PDF of report " + std::to_string(number) + "; make the report again.");
    res.set_header("Content-Disposition", "attachment; filename=\"transmission-report-" + std::to_string(number) + ".pdf\"");
    res.set_content(pdf->second, "application/pdf");
  });
  server.Get(R"(/transmissions/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    long id = 0;
    if (!ParseNumber(req.matches[1], &id)) return Fail(res, 404, "Not found", "A document is named by its id.");
    std::lock_guard<std::mutex> lock(host_);
    json row;
    kxhost::ReportDocument doc;
    std::string problem;
    const int rc = desk::DocumentReport(static_cast<int>(id), &row, &doc, &problem);
    if (rc == 3) return Fail(res, 404, "Not found", problem);
    if (rc == 1) return Fail(res, 503, "Archive unavailable", problem);
    if (rc != 0) return Fail(res, 500, "No report pages", problem);
    Html(res, desk::DocumentPage(Token(), row, doc));
  });
  server.Get(R"(/transmissions/([^/]+)/original)", [this](const httplib::Request& req, httplib::Response& res) {
    long id = 0;
    if (!ParseNumber(req.matches[1], &id)) return Fail(res, 404, "Not found", "A document is named by its id.");
    std::lock_guard<std::mutex> lock(host_);
    std::string bytes, problem;
    const int rc = ReadArchivedDocument(
        static_cast<int>(id),
        [&bytes](const char* data, std::size_t size) {
          bytes.append(data, size);
          return true;
        },
        &problem);
    if (rc == 3) return Fail(res, 404, "Not found", problem);
    if (rc != 0) return Fail(res, 503, "Archive unavailable", problem);
    res.set_header("Content-Disposition", "attachment; filename=\"document-" + std::to_string(id) + ".bin\"");
    res.set_content(bytes, "application/octet-stream");
  });

  server.Get("/batches", [this](const httplib::Request& req, httplib::Response& res) {
    // select: "all" (every client matching the search and filters, on every page) or one client
    // ("family/client", as the client's page links it) ticked for the next batch.
    const std::string select = req.get_param_value("select");
    long family = 0, client = 0;
    if (!select.empty() && select != "all" && !ParseClientId(select, &family, &client))
      return Fail(res, 400, "Bad request", "select is all or a client's family/client number.");
    kxhost::ClientListQuery query;
    kxhost::ClientListPage page;
    if (!ListPage(req, res, &query, &page)) return;
    desk::BatchForm form;
    form.resend = req.get_param_value("resend") == "1";
    form.allMatching = select == "all";
    if (family) form.ticked.insert(std::to_string(family) + ":" + std::to_string(client));
    std::lock_guard<std::mutex> lock(host_);
    if (form.allMatching && !form.resend) {
      std::set<std::pair<long, long>> accepted;
      std::string error;
      // Held back: the matching clients with a return accepted anywhere (the batch's jurisdictions are
      // chosen later, on the form; starting it leaves out those accepted in them).
      std::vector<std::pair<long, long>> matching;
      if (!AcceptedIds(query.search, {""}, &accepted, &error) || !kxhost::MatchingClientIds(query, &matching, &error))
        return Fail(res, 503, "Client data unavailable", error);
      for (const auto& id : matching) form.heldBack += accepted.count(id) ? 1 : 0;
    }
    DeskJob::Snapshot job = BatchJob();
    form.job = &job;
    const std::string html = desk::BatchesPage(Token(), query, page, form);
    Html(res, queue_ ? office::AddSection(html, queue_->Section()) : html);
  });
  server.Post("/batches/start", [this](const httplib::Request& req, httplib::Response& res) {
    unsigned flags = 0;
    if (req.has_param("federal")) flags |= 1;
    if (req.has_param("quebec")) flags |= 2;
    if (req.has_param("alberta")) flags |= 8;
    if (!flags) return Fail(res, 400, "Bad request", "Choose at least one jurisdiction.");
    const bool resend = req.get_param_value("resend") == "1";
    std::set<std::string> confirmedIds;
    {
      const std::string text = req.get_param_value("confirmed");
      for (std::size_t start = 0; start < text.size();) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        confirmedIds.insert(text.substr(start, comma - start));
        start = comma + 1;
      }
    }
    // "All that match": the clients the search and filters match now, taken when the batch starts.
    const bool all = req.get_param_value("all") == "1";
    kxhost::ClientListQuery query;
    if (all) {
      std::string problem;
      if (!desk::ListQueryFrom([&req](const char* name) { return req.get_param_value(name); }, &query, &problem))
        return Fail(res, 400, "Bad request", "The list cannot show that: " + problem + ".");
    }
    std::vector<std::string> argv = {self_, "transmit", folder_, "--json"};
    if (gate_) argv.insert(argv.end(), {"--started-by", tRequestUser});
    if (req.has_param("internet")) argv.push_back("--internet");
    std::set<std::string> seen;
    std::vector<desk::BatchCandidate> accepted;
    {
      std::lock_guard<std::mutex> lock(host_);
      std::string error;
      std::vector<std::pair<long, long>> chosen;
      if (all && !kxhost::MatchingClientIds(query, &chosen, &error)) return Fail(res, 503, "Client data unavailable", error);
      for (std::size_t i = 0, n = req.get_param_value_count("client"); i < n; ++i) {
        const std::string text = req.get_param_value("client", i);
        long family = 0, client = 0;
        if (!ParseClientId(text, &family, &client) || !kxhost::ClientExists(family, client))
          return Fail(res, 400, "Bad request", "There is no client \"" + text + "\" in this data folder.");
        chosen.emplace_back(family, client);
      }
      std::set<std::pair<long, long>> acceptedIds;
      if (!AcceptedIds(all ? query.search : "", desk::FlagJurisdictions(flags), &acceptedIds, &error))
        return Fail(res, 503, "Client data unavailable", error);
      for (const auto& [family, client] : chosen) {
        const std::string id = std::to_string(family) + ":" + std::to_string(client);
        if (!seen.insert(id).second) continue;
        if (acceptedIds.count({family, client})) {
          // All that match leaves accepted returns out unless the office asked to re-send them.
          if (all && !resend) {
            seen.erase(id);
            continue;
          }
          kxhost::ClientListRow row;
          if (Row(family, client, &row)) accepted.push_back(desk::CandidateOf(row));
        }
        argv.push_back("--client");
        argv.push_back(id + ":" + std::to_string(flags));
      }
    }
    if (seen.empty()) return Fail(res, 400, "Bad request", "Choose at least one client for the batch.");
    // An accepted return goes to the authority again only when the office asked for it on the form and
    // then confirmed it, naming the clients; never by a tick left over or a form posted again.
    if (!accepted.empty() && !resend) {
      std::string names;
      for (const desk::BatchCandidate& c : accepted)
        names += (names.empty() ? "" : ", ") + (c.name.empty() ? c.id : c.name) +
                 (c.confirmation.empty() ? "" : " (confirmation " + c.confirmation + ")");
      return Fail(res, 409, "Accepted returns are not sent again",
                  "The authority accepted the return of " + names +
                      " already. Choose \"Re-send accepted returns\" on the Batches page to send it again.");
    }
    const bool confirmed = std::all_of(accepted.begin(), accepted.end(),
                                       [&confirmedIds](const desk::BatchCandidate& c) { return confirmedIds.count(c.id) > 0; });
    if (!accepted.empty() && !confirmed) {
      std::vector<std::pair<std::string, std::string>> fields;
      for (const auto& [name, value] : req.params)
        if (name != "t" && name != "confirmed") fields.emplace_back(name, value);
      std::vector<const desk::BatchCandidate*> named;
      for (const desk::BatchCandidate& c : accepted) named.push_back(&c);
      return Html(res, desk::ResendConfirmPage(Token(), named, fields));
    }
    if (!accepted.empty()) argv.push_back("--resend");
    std::string error;
    const bool started = queue_ ? queue_->Submit("batch", argv, tRequestUser, office::BatchText(req), &error)
                                : job_.Start("batch", argv, &error);
    if (!started) return Fail(res, 409, "A run is in progress", error);
    SeeOther(res, "/batches");
  });
  server.Post("/jobs/answer", [this](const httplib::Request& req, httplib::Response& res) {
    long question = 0;
    const std::string back = req.get_param_value("back");
    if (back != "/batches" && back != "/incoming") return Fail(res, 400, "Bad request", "back is /batches or /incoming.");
    if (!ParseNumber(req.get_param_value("question"), &question))
      return Fail(res, 400, "Bad request", "question is the number of the question answered.");
    std::string error;
    const DeskJob::Answered answered = job_.Answer(static_cast<int>(question), req.get_param_value("answer"), &error);
    if (answered == DeskJob::Answered::NotAnAnswer) return Fail(res, 400, "Bad request", error);
    if (answered == DeskJob::Answered::NoSuchQuestion) return Fail(res, 409, "No such question", error);
    SeeOther(res, back);
  });
  server.Post("/batches/cancel", [this](const httplib::Request&, httplib::Response& res) {
    const DeskJob::Snapshot job = job_.Get();
    if (!job.running || job.kind != "batch") return Fail(res, 409, "No batch running", "There is no batch to cancel.");
    job_.Cancel();
    SeeOther(res, "/batches");
  });
  server.Get("/api/job", [this](const httplib::Request& req, httplib::Response& res) {
    long from = 0;
    const std::string text = req.get_param_value("from");
    if (!text.empty() && text != "0" && !ParseNumber(text, &from))
      return Fail(res, 400, "Bad request", "from is a line number.");
    res.set_content(Dump(desk::JobJson(job_.Get(), static_cast<std::size_t>(from))), "application/json");
  });

  server.Get("/incoming", [this](const httplib::Request&, httplib::Response& res) {
    DeskJob::Snapshot job = job_.Get();
    if (job.kind != "incoming") job = DeskJob::Snapshot{};
    std::lock_guard<std::mutex> lock(incoming_);
    if (job.id && !job.running && job.id == incomingJob_ && changesFor_ != job.id) {
      std::lock_guard<std::mutex> hostLock(host_);
      incomingChanges_ = json::array();
      // The states alone, before and after: a name is looked up for the clients that changed only.
      const auto words = [](const kxhost::ClientStates& s) {
        kxhost::ClientListRow row;
        row.federal = s.federal;
        row.quebec = s.quebec;
        row.alberta = s.alberta;
        const desk::BatchCandidate c = desk::CandidateOf(row);
        return json{{"federal", c.federal}, {"quebec", c.quebec}, {"alberta", c.alberta}};
      };
      for (const auto& [id, after] : States()) {
        const auto before = incomingBefore_.find(id);
        const bool was = before != incomingBefore_.end();
        if (was && before->second == after) continue;
        kxhost::ClientListRow row;
        Row(id.first, id.second, &row);
        incomingChanges_.push_back({{"familyId", id.first}, {"clientId", id.second},
                                    {"name", desk::CandidateOf(row).name},
                                    {"before", was ? words(before->second) : json{{"federal", ""}}},
                                    {"after", words(after)}});
      }
      changesFor_ = job.id;
    }
    if (job.id && !job.running) job.summary = desk::IncomingSentence(job);
    long waiting = -1;
    if (!job.running) {
      std::lock_guard<std::mutex> hostLock(host_);
      waiting = static_cast<long>(kx::platform::FindFiles(kx::OutgoingFolder(), kx::kSentFilesPattern).size() +
                                  kx::platform::FindFiles(kx::IncomingFolder(), kx::kIncomingFilesPattern).size());
    }
    Html(res, desk::IncomingPage(Token(), job, incomingChanges_, waiting));
  });
  server.Post("/incoming/run", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(incoming_);
    std::map<std::pair<long, long>, kxhost::ClientStates> before;
    {
      std::lock_guard<std::mutex> hostLock(host_);
      before = States();
    }
    std::string error;
    if (!job_.Start("incoming", {self_, "acks", folder_, "--json"}, &error))
      return Fail(res, 409, "A run is in progress", error);
    incomingBefore_ = std::move(before);
    incomingJob_ = job_.Get().id;
    SeeOther(res, "/incoming");
  });
}

}  // namespace

// The network listener: its certificate (the office's, or the desk's own made once), the accounts,
// and a TLS server bound to ADDR:PORT. Prints the fingerprint a preparer compares with what the
// browser shows before trusting the certificate.
// The library's default also sets SO_REUSEPORT, which lets a second desk bind a port a desk holds and
// the kernel then hands each connection to one of them at random. Only SO_REUSEADDR: a port restarted
// after a desk ended binds at once, a port in use is refused.
static void ReuseAddressOnly(httplib::Server& server) {
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

static int OpenOfficeListener(const ServeOptions& options, std::unique_ptr<httplib::Server>* server,
                       std::unique_ptr<office::Gate>* gate, std::string* address, int* port) {
  std::string host = options.listen;
  const std::size_t colon = host.rfind(':');
  long portNumber = 0;
  const std::string portText = colon == std::string::npos ? "" : host.substr(colon + 1);
  if (colon == std::string::npos || (portText != "0" && !ParseNumber(portText, &portNumber)) || portNumber > 65535) {
    std::fprintf(stderr, "kxefile: --listen takes ADDR:PORT, not \"%s\"\n", options.listen.c_str());
    return kExitUsage;
  }
  host.resize(colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (options.certFile.empty() != options.keyFile.empty()) {
    std::fprintf(stderr, "kxefile: --cert and --key go together\n");
    return kExitUsage;
  }
  const std::string folder = kxhost::CurrentDataFolder();
  std::string error;
  auto store = DeskStore::Open(folder, &error);
  int administrators = 0;
  if (!store || !store->CountAdministrators(&administrators, &error)) {
    std::fprintf(stderr, "kxefile serve: %s\n", error.c_str());
    return kExitCannotOpen;
  }
  if (administrators == 0) {
    std::fprintf(stderr,
                 "kxefile serve: the desk has no administrator yet; make the first one on this machine with "
                 "kxefile user add %s NAME --role administrator\n",
                 options.folder.c_str());
    return kExitCannotOpen;
  }
  std::string certPath = options.certFile, keyPath = options.keyFile;
  bool made = false;
  if (certPath.empty() && !office::EnsureCertificate(folder, host, &certPath, &keyPath, &made, &error)) {
    std::fprintf(stderr, "kxefile serve: %s\n", error.c_str());
    return kExitCannotOpen;
  }
  std::string fingerprint, pin;
  std::vector<std::string> names;
  if (!office::CertificateInfo(certPath, &fingerprint, &pin, &names, &error)) {
    std::fprintf(stderr, "kxefile serve: %s\n", error.c_str());
    return kExitCannotOpen;
  }
  auto tls = std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str());
  if (!tls->is_valid()) {
    std::fprintf(stderr, "kxefile serve: the certificate %s and key %s cannot be used together\n", certPath.c_str(),
                 keyPath.c_str());
    return kExitCannotOpen;
  }
  ReuseAddressOnly(*tls);
  *port = static_cast<int>(portNumber);
  if (*port == 0)
    *port = tls->bind_to_any_port(host);
  else if (!tls->bind_to_port(host, *port))
    *port = -1;
  if (*port <= 0) {
    std::fprintf(stderr, "kxefile serve: cannot listen on %s\n", options.listen.c_str());
    return kExitCannotOpen;
  }
  // The Host header a browser sends names the certificate's name it used: nothing else is answered
  // (a name pointed at this server by someone else's DNS gets nothing).
  std::set<std::string> hosts;
  for (const std::string& n : names) {
    hosts.insert(n + ":" + std::to_string(*port));
    if (*port == 443) hosts.insert(n);
  }
  *gate = std::make_unique<office::Gate>(std::move(store), office::LoadLimits(folder), std::move(hosts));
  std::printf("certificate: %s%s\ncertificate SHA-256 fingerprint: %s\ncertificate key pin: sha256//%s\n",
              certPath.c_str(), made ? " (made now)" : "", fingerprint.c_str(), pin.c_str());
  const std::string shown = names.empty() ? host : (host == "0.0.0.0" || host == "::" ? names.front() : host);
  *address = "https://" + (shown.find(':') != std::string::npos && shown.front() != '[' ? "[" + shown + "]" : shown) +
             ":" + std::to_string(*port) + "/";
  *server = std::move(tls);
  return kExitOk;
}

CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options) {
  auto* cmd = app.add_subcommand("serve", "the office's e-file desk in the browser, on 127.0.0.1");
  cmd->add_option("DIR", options.folder, "data folder")->required();
  auto* port = cmd->add_option("--port", options.port, "the port to listen on (default: a free one)")->check(CLI::Range(0, 65535));
  auto* listen = cmd->add_option("--listen", options.listen,
                                 "serve the office network at ADDR:PORT over TLS, with sign-in (kxefile user add)");
  listen->excludes(port);
  cmd->add_option("--cert", options.certFile, "the office's certificate (PEM) for --listen")->needs(listen);
  cmd->add_option("--key", options.keyFile, "its private key (PEM)")->needs(listen);
  return cmd;
}

int RunServe(const ServeOptions& options) {
  if (!kxhost::IsDataFolder(options.folder)) {
    std::fprintf(stderr, "kxefile serve: %s is not a data folder (kxefile init makes one)\n", options.folder.c_str());
    return kExitCannotOpen;
  }
  if (!StartHostAndModule(options.folder)) return kExitCannotOpen;
  const std::string token = RandomToken();
  if (token.empty()) {
    std::fprintf(stderr, "kxefile serve: no random token could be made\n");
    return kExitCannotOpen;
  }
  // The signals are taken by one thread that stops the server; every other thread, and the children
  // the desk starts (which get their own mask), leave them alone.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // An answer written to a run that has just ended is an error to report, not a reason to stop the desk.
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<httplib::Server> server;
  std::unique_ptr<office::Gate> gate;
  std::string address;
  int port = options.port;
  if (options.listen.empty()) {
    server = std::make_unique<httplib::Server>();
    ReuseAddressOnly(*server);
    if (port == 0)
      port = server->bind_to_any_port("127.0.0.1");
    else if (!server->bind_to_port("127.0.0.1", port))
      port = -1;
    if (port <= 0) {
      std::fprintf(stderr, "kxefile serve: cannot listen on 127.0.0.1:%d\n", options.port);
      return kExitCannotOpen;
    }
    address = "http://127.0.0.1:" + std::to_string(port) + "/?t=" + token;
  } else {
    const int opened = OpenOfficeListener(options, &server, &gate, &address, &port);
    if (opened != kExitOk) return opened;
  }
  Desk desk(kxhost::CurrentDataFolder(), token, port, gate.get());
  desk.Install(*server);
  std::printf("desk: %s\n", address.c_str());
  std::fflush(stdout);
  std::thread stopper([&server, stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server->stop();
  });
  server->listen_after_bind();
  // listen ended without a signal (a failure): wake the stopper so it can be joined.
  kill(getpid(), SIGTERM);
  stopper.join();
  return kExitOk;
}

}  // namespace kxefile
