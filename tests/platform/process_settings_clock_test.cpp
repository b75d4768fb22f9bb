/*
 * Exercises process launching, the settings store and the replaceable clock against the real
 * system: real child programs, real temporary folders and the real TZ variable. The settings tests
 * send text through parsing, writing and parsing again, so that whatever can be stored also reads
 * back unchanged. The clock and TZ are shared by the whole process, so the clock test has to put
 * both back before it ends.
 */
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/spawn.h"
#include "support/temp_folder.h"

namespace kx::platform {
namespace {

TEST(SpawnTest, ExitCodes) {
  EXPECT_EQ(SpawnAndWait({"true"}).exitCode, 0);
  SpawnResult seven = SpawnAndWait({"sh", "-c", "exit 7"});
  EXPECT_TRUE(seven.started);
  EXPECT_EQ(seven.exitCode, 7);
  // The shell kills itself ($$ is its own process id), so it did start but has no exit status to
  // report; -1 stands for that case.
  SpawnResult killed = SpawnAndWait({"sh", "-c", "kill -9 $$"});
  EXPECT_TRUE(killed.started);
  EXPECT_EQ(killed.exitCode, -1);

  // A program that cannot be found counts as not started, with the system's reason in error, and
  // so stays distinct from a program that ran and failed.
  SpawnResult missing = SpawnAndWait({"kx-no-such-program"});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_FALSE(SpawnAndWait({}).started);
}

TEST(SpawnTest, ArgumentsArePassedLiterallyInTheWorkingFolder) {
  kxtest::TempFolder folder;
  // A shell would split this at the semicolon and create pwned, pwned2 and out. It holds no slash,
  // so it is also one valid file name, and the folder listing shows whether it arrived intact.
  const std::string name = "a;b $(touch pwned) `touch pwned2` | & > out * ' \"";
  SpawnResult result = SpawnAndWait({"touch", name, "second"}, folder.Path());
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) names.push_back(entry.path().filename());
  // Folder iteration has no defined order, so both lists are sorted before they are compared.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {name, "second"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  EXPECT_FALSE(SpawnAndWait({"true"}, folder.File("missing")).started);
}

TEST(SettingsTest, ParsesIniText) {
  // Section lines add no key and no prefix: keys from [Hosts] and [Timing] share one flat set,
  // which is why the second CaFile replaces the first.
  Settings s = Settings::Parse(
      "\xEF\xBB\xBF; comment\r\n"
      "[Hosts]\r\n"
      "CraTestHost = test.example:8443\r\n"
      "  Spaced Key   =   value with  blanks   \r\n"
      "# another comment\n"
      "CaFile=/etc/kx/ca.pem\n"
      "Password = a;b#c=d\n"
      "Empty =\n"
      "NoEquals\n"
      "= no key\n"
      "[Timing]\n"
      "ExchangePauseMs = 0\n"
      "HttpTimeoutSeconds = -5\n"
      "Bad = 12x\n"
      "CaFile = /second.pem");
  EXPECT_EQ(s.Get("CraTestHost"), "test.example:8443");
  EXPECT_EQ(s.Get("Spaced Key"), "value with  blanks");
  EXPECT_EQ(s.Get("Password"), "a;b#c=d");
  EXPECT_EQ(s.Get("CaFile"), "/second.pem");  // the later line wins
  EXPECT_TRUE(s.Has("Empty"));
  // A key with an empty value is present, so Get returns the empty value; the fallback is for
  // absent keys.
  EXPECT_EQ(s.Get("Empty", "fallback"), "");
  EXPECT_FALSE(s.Has("NoEquals"));
  EXPECT_FALSE(s.Has("Hosts"));
  EXPECT_EQ(s.Get("Missing", "fallback"), "fallback");
  EXPECT_EQ(s.GetInt("ExchangePauseMs", 2000), 0);
  EXPECT_EQ(s.GetInt("HttpTimeoutSeconds", 120), -5);
  // A number must use up the whole value: "12x" gives the fallback 3, not 12.
  EXPECT_EQ(s.GetInt("Bad", 3), 3);
  EXPECT_EQ(s.GetInt("Empty", 4), 4);
  EXPECT_EQ(s.GetInt("Missing", 2000), 2000);
  EXPECT_EQ(s.GetInt("CraTestHost", 1), 1);
  EXPECT_EQ(s.Values().size(), 8u);
}

TEST(SettingsTest, TextRoundTripAndFolderFile) {
  Settings s;
  s.Set("ZKey", " z ");
  s.Set("AKey", "a = b");
  EXPECT_EQ(s.ToText(), "AKey = a = b\nZKey = z\n");
  EXPECT_EQ(Settings::Parse(s.ToText()).Values(), s.Values());
  // Each of these would read back differently: a line break starts another line, an equals sign
  // moves the split, and a line without a key is dropped.
  EXPECT_THROW(s.Set("Key", "two\nlines"), std::invalid_argument);
  EXPECT_THROW(s.Set("a=b", "v"), std::invalid_argument);
  EXPECT_THROW(s.Set("", "v"), std::invalid_argument);

  // Byte order marks, at the start of the file or of a pasted-in line, belong to no key.
  const std::string mark = "\xEF\xBB\xBF";
  const Settings marked = Settings::Parse(mark + mark + "A = 1\n" + mark + "; note\n" + mark + "B = 2\n");
  EXPECT_EQ(marked.Values(), (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
  EXPECT_THROW(s.Set(mark + "Key", "v"), std::invalid_argument);

  // Marks mixed with blanks and carriage returns in any order (what fuzz_settings found): the key is
  // the same, and the settings' own text reads back as the same settings.
  for (const std::string& line : {mark + "\r" + mark + "Key = v", mark + mark + "Key = v", "\r " + mark + "Key = v",
                                  mark + " \t" + mark + "\r" + mark + "Key = v\r"}) {
    SCOPED_TRACE(line);
    const Settings read = Settings::Parse(line + "\n");
    EXPECT_EQ(read.Values(), (std::map<std::string, std::string>{{"Key", "v"}}));
    EXPECT_EQ(Settings::Parse(read.ToText()).Values(), read.Values());
  }
  EXPECT_THROW(s.Set(" " + mark + "Key", "v"), std::invalid_argument);

  kxtest::TempFolder folder;
  EXPECT_TRUE(Settings::LoadFromFolder(folder.Path()).Values().empty());
  std::ofstream(folder.File(kSettingsFileName)) << "TempFolder = /scratch\n";
  EXPECT_EQ(Settings::LoadFromFolder(folder.Path()).Get("TempFolder"), "/scratch");
}

TEST(ClockTest, ReplaceableAndLocalTimeFollowsTz) {
  SetClock([] { return std::time_t{86400 * 365}; });
  EXPECT_EQ(Now(), 86400 * 365);
  SetClock(nullptr);
  EXPECT_GT(Now(), 1600000000);

  // setenv may invalidate the pointer from getenv, so the text is copied first; afterwards the
  // pointer only tells whether TZ was set.
  const char* saved = std::getenv("TZ");
  std::string savedValue = saved ? saved : "";
  ::setenv("TZ", "UTC0", 1);
  EXPECT_EQ(FormatLocal(0, "%Y-%m-%d %H:%M"), "1970-01-01 00:00");
  ::setenv("TZ", "EST5", 1);
  // EST5 lies five hours behind UTC, so time 0 is 19:00 on the previous day.
  EXPECT_EQ(FormatLocal(0, "%Y-%m-%d %H:%M"), "1969-12-31 19:00");
  EXPECT_EQ(LocalTime(0).tm_hour, 19);
  EXPECT_EQ(UtcTime(0).tm_hour, 0);
  EXPECT_EQ(FormatLocal(0, ""), "");
  SetClock([] { return std::time_t{0}; });
  EXPECT_EQ(FormatLocalNow("%d/%m/%Y"), "31/12/1969");
  SetClock(nullptr);
  if (saved) {
    ::setenv("TZ", savedValue.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

}  // namespace
}  // namespace kx::platform
