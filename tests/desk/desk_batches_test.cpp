// The desk's batch work without a browser: a run's questions held for the person at the desk and
// answered through its input, and what a run came to said in a sentence.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "kxefile/serve_batches.h"
#include "kxefile/serve_job.h"
#include "kxefile/serve_pages.h"
#include "kxefile/terminal_ui.h"
#include "support/temp_folder.h"

namespace {

using kxefile::DeskJob;
using nlohmann::json;

// Polls the job until `done` holds of its state (bounded: a busy machine is slow, never stuck).
template <typename Done>
DeskJob::Snapshot WaitFor(DeskJob& job, Done done) {
  for (int i = 0; i < 2000; ++i) {
    DeskJob::Snapshot s = job.Get();
    if (done(s)) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "timed out";
  return job.Get();
}

// A child that asks as a batch run by the desk does: a box, then a password; it prints what it got.
const char* const kAsker =
    "[ \"$KXEFILE_ASK\" = desk ] || { echo 'not asked through the desk' >&2; exit 9; }\n"
    "echo '[E-file authorization] Maple Ridge Ltd' >&2\n"
    "printf '%s%s\\n' \"$0\" '{\"kind\":\"box\",\"caption\":\"E-file authorization\",\"text\":\"Maple Ridge Ltd\","
    "\"buttons\":\"okcancel\"}' >&2\n"
    "read -r box || box=EOF\n"
    "printf '%s%s\\n' \"$0\" '{\"kind\":\"password\",\"template\":874}' >&2\n"
    "read -r pw || pw=EOF\n"
    "echo \"box=$box pw=$pw\"\n";

TEST(DeskQuestions, EachWaitsForItsAnswerWhichGoesToTheRunAndNowhereElse) {
  kxtest::TempFolder dir;
  DeskJob job(dir.Path() + "/");
  std::string error;
  ASSERT_TRUE(job.Start("batch", {"/bin/sh", "-c", kAsker, kxefile::kDeskQuestionMarker}, &error)) << error;
  DeskJob::Snapshot s = WaitFor(job, [](const DeskJob::Snapshot& s) { return s.question.is_object() || !s.running; });
  ASSERT_TRUE(s.running) << s.result;
  EXPECT_EQ(s.question["caption"], "E-file authorization");
  EXPECT_EQ(s.questionId, 1);
  // The question is no log line; the box's text before it is.
  ASSERT_EQ(s.log.size(), 1u);
  EXPECT_EQ(s.log[0], "[E-file authorization] Maple Ridge Ltd");
  // Unanswered, it waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(job.Get().running);
  EXPECT_TRUE(job.Get().question.is_object());
  struct Case {
    int question;
    std::string answer;
    DeskJob::Answered expected;
  };
  for (const Case& c : {Case{2, "ok", DeskJob::Answered::NoSuchQuestion}, Case{1, "yes", DeskJob::Answered::NotAnAnswer},
                        Case{1, "ok\nok", DeskJob::Answered::NotAnAnswer}, Case{1, "ok", DeskJob::Answered::Passed},
                        Case{1, "ok", DeskJob::Answered::NoSuchQuestion}})
    EXPECT_EQ(job.Answer(c.question, c.answer, &error), c.expected) << c.question << " " << c.answer;
  s = WaitFor(job, [](const DeskJob::Snapshot& s) { return s.questionId == 2 || !s.running; });
  ASSERT_EQ(s.question.value("kind", ""), "password");
  EXPECT_EQ(job.Answer(2, "s3cret pw", &error), DeskJob::Answered::Passed) << error;
  s = WaitFor(job, [](const DeskJob::Snapshot& s) { return !s.running; });
  EXPECT_EQ(s.exitCode, 0);
  EXPECT_EQ(s.result, "box=ok pw=s3cret pw\n");
  for (const std::string& line : s.log) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  EXPECT_TRUE(s.question.is_null());
}

TEST(DeskQuestions, ACancelWhileAQuestionWaitsEndsItsInput) {
  kxtest::TempFolder dir;
  DeskJob job(dir.Path() + "/");
  std::string error;
  // The shell ignores the interrupt here, so only the end of its input can end the wait.
  const std::string script = std::string("trap '' INT\n") + kAsker;
  ASSERT_TRUE(job.Start("batch", {"/bin/sh", "-c", script, kxefile::kDeskQuestionMarker}, &error)) << error;
  WaitFor(job, [](const DeskJob::Snapshot& s) { return s.question.is_object() || !s.running; });
  ASSERT_TRUE(job.Cancel());
  const DeskJob::Snapshot s = WaitFor(job, [](const DeskJob::Snapshot& s) { return !s.running; });
  EXPECT_EQ(s.result, "box=EOF pw=EOF\n");
  EXPECT_TRUE(s.cancelRequested);
}

DeskJob::Snapshot Ended(const json& result) {
  DeskJob::Snapshot s;
  s.id = 1;
  s.kind = "batch";
  s.result = result.is_null() ? "" : result.dump();
  return s;
}

json Return(long client, const char* outcome) {
  return {{"familyId", client / 10}, {"clientId", client}, {"jurisdiction", "federal"}, {"outcome", outcome}};
}

TEST(DeskSentences, ABatchEndsInOneSentenceOfCountsNamesAndReasons) {
  const kxefile::desk::ClientLookup lookup = [](long, long client, bool withProblem) {
    kxefile::desk::ClientFacts facts;
    facts.name = client == 21 ? "Jean Gagnon" : "Client " + std::to_string(client);
    if (withProblem) facts.problem = client == 21 ? "E01: Schedule missing" : "Detail 150";
    return facts;
  };
  json many = json::array();
  for (long c = 100; c < 160; ++c) many.push_back(Return(c, "not sent"));
  json leftOut = Return(11, "left out");
  leftOut["reason"] = "accepted already";
  struct Case {
    json result;
    std::string sentence;
  };
  const Case cases[] = {
      {{{"state", "completed"}, {"returns", {Return(11, "accepted"), Return(21, "rejected"), Return(31, "accepted")}}},
       "2 accepted, 1 rejected (Jean Gagnon: E01 Schedule missing)."},
      {{{"state", "completed"}, {"returns", {Return(31, "awaiting answer"), leftOut}}},
       "1 sent, awaiting the authority's answer, 1 left out (Client 11: accepted already)."},
      {{{"state", "cancelled"}, {"returns", {Return(11, "accepted"), Return(31, "not sent")}}},
       "Cancelled: 1 accepted, 1 not sent (Client 31)."},
      {{{"state", "did not complete"}, {"returns", {Return(41, "rejected")}}},
       "The batch did not run to its end: 1 rejected (Client 41: Detail 150); the log says why."},
      {{{"state", "completed"}, {"returns", json::array()}}, "Nothing was chosen."},
      {json(), "The batch could not run; the log says why."},
  };
  for (const Case& c : cases) EXPECT_EQ(kxefile::desk::BatchSentence(Ended(c.result), lookup), c.sentence);
  // Thousands of clients: a few by name, the rest counted.
  const std::string long_ = kxefile::desk::BatchSentence(Ended({{"state", "completed"}, {"returns", many}}), lookup);
  EXPECT_EQ(long_.rfind("60 not sent (Client 100; Client 101; ", 0), 0u) << long_;
  EXPECT_NE(long_.find(" more)."), std::string::npos) << long_;
  EXPECT_LT(long_.size(), 600u);
}

TEST(DeskSentences, IncomingSaysWhatItDidOrThatThereWasNothingToDo) {
  struct Case {
    json result;
    std::string sentence;
  };
  const Case cases[] = {
      {{{"archived", 0}, {"keptInOutgoing", 0}, {"processed", 0}, {"keptInIncoming", 0}},
       "Nothing to do: no sent files to archive and no incoming files."},
      {{{"archived", 2}, {"keptInOutgoing", 0}, {"processed", 1}, {"keptInIncoming", 0}},
       "1 incoming file processed, 2 sent files archived."},
      {{{"archived", 0}, {"keptInOutgoing", 1}, {"processed", 0}, {"keptInIncoming", 2}},
       "0 incoming files processed, 0 sent files archived; 2 incoming files stay in the incoming folder (the log "
       "says why); 1 sent file stays in the outgoing folder."},
      {{{"archived", 0}, {"processed", 0}, {"keptInIncoming", 3}, {"incomingHeld", true}},
       "0 incoming files processed, 0 sent files archived; incoming files are held while the working folder says "
       "not to process them."},
      {{{"archived", 1}, {"processed", 0}, {"cancelled", true}}, "Cancelled: 0 incoming files processed, 1 sent file archived."},
      {json(), "The incoming processing could not run; the log says why."},
  };
  for (const Case& c : cases) {
    DeskJob::Snapshot s = Ended(c.result);
    s.kind = "incoming";
    EXPECT_EQ(kxefile::desk::IncomingSentence(s), c.sentence);
  }
}

}  // namespace

namespace {

// What the desk's pages show of a text: markup as references, an authority's control characters as
// visible escapes (a page never receives them), French letters as they are.
TEST(DeskPages, TextsAreEscapedForHtmlAndControlCharactersShownAsEscapes) {
  const struct {
    std::string text, html;
  } cases[] = {
      {"Num\xC3\xA9ro d'entreprise <non> & \"valide\"", "Num\xC3\xA9ro d&#39;entreprise &lt;non&gt; &amp; &quot;valide&quot;"},
      {"SBT\x1B]0;owned\x07" "42", "SBT\\x1B]0;owned\\x0742"},
      {"a\tb\r\nc\x7F", "a\\tb\\x0D\nc\\x7F"},
      {"\xC2\x9B" "2J", "\\x9B2J"},       // a C1 control, the one-byte form of ESC [
      {"bad \xE9 byte", "bad \xEF\xBF\xBD byte"},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(kxefile::desk::Escape(c.text), c.html) << c.text;
}

}  // namespace
