#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace kx::platform {
namespace {

unsigned ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WildcardTest, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.*", "README", true},        {"*.*", "a.b.c", true},          {"*.*", "", true},
      {"*", "anything.xml", true},    {"*.xml", "A.XML", true},        {"*.XML", "1234.xml", true},
      {"*.xml", "a.xml.bak", false},  {"*.xml", "xml", false},         {"E_*.*", "E_OUT", true},
      {"?.txt", "a.txt", true},       {"?.txt", "ab.txt", false},      {"?.txt", ".txt", false},
      {"a*b*c", "aXXbYYc", true},     {"a*b*c", "aXXbYY", false},      {"a*b", "ab", true},
      {"a**b", "axb", true},          {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false},
      {"R*.RESULT", "r12.result", true}, {"", "", true},              {"", "a", false},
      {"abc", "ABC", true},           {"abc", "abcd", false},          {"T2*.PDF", "t2_schedule.pdf", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(FindFilesTest, RegularFilesOfOneFolderSortedByName) {
  kxtest::TempFolder folder;
  for (const char* name : {"b.xml", "A.XML", "c.txt", "a.xml"}) std::ofstream(folder.File(name)) << "x";
  std::filesystem::create_directory(folder.File("d.xml"));
  std::filesystem::create_directory(folder.File("sub"));
  std::ofstream(folder.File("sub/e.xml")) << "x";

  EXPECT_EQ(FindFiles(folder.Path(), "*.xml"), (std::vector<std::string>{"A.XML", "a.xml", "b.xml"}));
  EXPECT_EQ(FindFiles(folder.Path(), "*.*"), (std::vector<std::string>{"A.XML", "a.xml", "b.xml", "c.txt"}));
  EXPECT_TRUE(FindFiles(folder.File("missing"), "*.*").empty());
}

TEST(PathTest, JoinAndTrailingSlash) {
  EXPECT_EQ(JoinPath("/data/", "E_OUT/1.xml"), "/data/E_OUT/1.xml");
  EXPECT_EQ(JoinPath("/data", "/x"), "/data/x");
  EXPECT_EQ(JoinPath("/data//", "//x"), "/data/x");
  EXPECT_EQ(JoinPath("/", "x"), "/x");
  EXPECT_EQ(JoinPath("", "x"), "x");
  EXPECT_EQ(WithTrailingSlash("/data"), "/data/");
  EXPECT_EQ(WithTrailingSlash("/data/"), "/data/");
}

TEST(PathTest, TempFolderPrefersSettingThenTmpdir) {
  const char* saved = std::getenv("TMPDIR");
  std::string savedValue = saved ? saved : "";
  EXPECT_EQ(TempFolder("/configured"), "/configured/");
  ::setenv("TMPDIR", "/var/tmpdir", 1);
  EXPECT_EQ(TempFolder(), "/var/tmpdir/");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(TempFolder(), "/tmp/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(TempFolder(""), "/tmp/");
  if (saved) ::setenv("TMPDIR", savedValue.c_str(), 1);
}

TEST(FileIoTest, SmallServices) {
  kxtest::TempFolder folder;
  const std::string path = folder.File("f.bin");
  std::string data("a\0b\r\n", 5);
  std::ofstream(path, std::ios::binary) << data;
  EXPECT_EQ(ReadFile(path), data);
  EXPECT_EQ(FileSize(path), 5);
  EXPECT_TRUE(FileExists(path));
  EXPECT_FALSE(FileExists(folder.Path()));
  EXPECT_TRUE(DirectoryExists(folder.Path()));
  EXPECT_EQ(FileSize(folder.File("none")), -1);
  EXPECT_TRUE(MakeDirectories(folder.File("x/y/z")));
  EXPECT_TRUE(MakeDirectories(folder.File("x/y/z")));
  EXPECT_FALSE(MakeDirectories(path + "/under-a-file"));
  EXPECT_TRUE(RemoveFile(path));
  EXPECT_FALSE(RemoveFile(path));
  try {
    ReadFile(path);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.Path(), path);
    EXPECT_EQ(e.Errno(), ENOENT);
  }
  EXPECT_THROW(ReadFile(folder.Path()), FileError);
}

// Every folder made is its owner's alone, whatever the umask: a permissive one (000) would open the
// data folder to every local user, a strict one (0277) would lock the owner out of it.
TEST(FileIoTest, FoldersAreMadePrivateWhateverTheUmask) {
  for (const mode_t mask : {0000, 0022, 0277}) {
    SCOPED_TRACE(mask);
    kxtest::TempFolder folder;
    const mode_t before = ::umask(mask);
    const bool made = MakeDirectories(folder.File("a/b/c"));
    const bool below = MakeDirectoriesBelow(folder.File("a"), folder.File("a/d/e"));
    ::umask(before);
    ASSERT_TRUE(made);
    ASSERT_TRUE(below);
    for (const char* name : {"a", "a/b", "a/b/c", "a/d", "a/d/e"}) EXPECT_EQ(ModeOf(folder.File(name)), 0700u) << name;
  }
}

// A folder below a base is made only while the base is there: a base that was moved away or deleted
// is not made anew, and a path outside the base is refused.
TEST(FileIoTest, FoldersBelowABaseNeverMakeTheBase) {
  kxtest::TempFolder folder;
  std::string why;
  EXPECT_FALSE(MakeDirectoriesBelow(folder.File("gone"), folder.File("gone/E_IN"), &why));
  EXPECT_FALSE(DirectoryExists(folder.File("gone")));
  EXPECT_NE(why.find(folder.File("gone") + " does not exist"), std::string::npos) << why;
  EXPECT_FALSE(MakeDirectoriesBelow(folder.File("base"), folder.File("based/E_IN"), &why));
  EXPECT_FALSE(MakeDirectoriesBelow(folder.File("base"), "/elsewhere/E_IN", &why));
  ASSERT_TRUE(MakeDirectories(folder.File("base")));
  EXPECT_TRUE(MakeDirectoriesBelow(folder.File("base") + "/", folder.File("base/T1/2024"), &why)) << why;
  EXPECT_TRUE(DirectoryExists(folder.File("base/T1/2024")));
}

TEST(FileIoTest, APathIsPrivateOnlyWhenNoOtherUserCanWriteIt) {
  kxtest::TempFolder folder;
  const std::string file = folder.File("kxwefile.conf");
  std::ofstream(file) << "x";
  struct Case {
    mode_t mode;
    bool isPrivate;
  };
  for (const Case& c : {Case{0600, true}, Case{0644, true}, Case{0755, true}, Case{0400, true}, Case{0620, false},
                        Case{0602, false}, Case{0666, false}, Case{0777, false}}) {
    for (const std::string& path : {file, folder.Path()}) {
      SCOPED_TRACE(path + " " + std::to_string(c.mode));
      ASSERT_EQ(::chmod(path.c_str(), c.mode | (path == file ? 0 : 0700)), 0);
      std::string why;
      EXPECT_EQ(CheckPrivatePath(path, &why), c.isPrivate);
      if (!c.isPrivate) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode | (path == file ? 0 : 0700)));
        EXPECT_NE(why.find(path), std::string::npos) << why;
        EXPECT_NE(why.find(std::string("mode ") + mode), std::string::npos) << why;
      }
    }
    ::chmod(folder.Path().c_str(), 0700);
  }
  EXPECT_TRUE(CheckPrivatePath(folder.File("missing"), nullptr));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    std::string why;
    EXPECT_FALSE(CheckPrivatePath(file, &why));
    EXPECT_NE(why.find("belongs to another user"), std::string::npos) << why;
  }
}

TEST(FileIoTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  kxtest::TempFolder folder;
  const std::string path = folder.File("result.xml");
  WriteFileAtomic(path, "first version, longer");
  WriteFileAtomic(path, "second", 0600);
  EXPECT_EQ(ReadFile(path), "second");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Entries(folder.Path()), (std::vector<std::string>{"result.xml"}));

  // The rename fails when the target is a folder: error, and the temporary file is gone.
  std::filesystem::create_directory(folder.File("taken"));
  std::ofstream(folder.File("taken/inside")) << "x";
  EXPECT_THROW(WriteFileAtomic(folder.File("taken"), "data"), FileError);
  EXPECT_EQ(Entries(folder.Path()), (std::vector<std::string>{"result.xml", "taken"}));

  try {
    WriteFileAtomic(folder.File("missing/x.xml"), "data");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.Path(), folder.File("missing/x.xml"));
  }
}

TEST(FileIoTest, PrivateFileIsOwnerOnlyAndTruncated) {
  kxtest::TempFolder folder;
  const std::string path = folder.File("capture");
  int fd = CreatePrivateFile(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  ::close(fd);
  EXPECT_EQ(ModeOf(path), 0600u);

  ::chmod(path.c_str(), 0644);
  fd = CreatePrivateFile(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(FileSize(path), 0);

  // A planted link must not redirect the data.
  std::ofstream(folder.File("target")) << "keep";
  std::filesystem::create_symlink(folder.File("target"), folder.File("link"));
  EXPECT_THROW(CreatePrivateFile(folder.File("link")), FileError);
  EXPECT_EQ(ReadFile(folder.File("target")), "keep");
  EXPECT_THROW(CreatePrivateFile(folder.File("missing/capture")), FileError);
}

// The writability checks, against a writable folder and against injected read-only and full-disk
// faults: every writer of the file layer fails the same way, names the path and leaves nothing.
TEST(FileIoTest, WritabilityChecksAndInjectedFaults) {
  kxtest::TempFolder folder;
  const std::string file = folder.File("existing");
  WriteFileAtomic(file, "keep");
  std::string why;
  EXPECT_TRUE(CheckFolderWritable(folder.Path(), &why)) << why;
  EXPECT_TRUE(CheckFileWritable(file, &why)) << why;
  EXPECT_TRUE(CheckFileWritable(folder.File("not-yet"), &why)) << why;
  EXPECT_FALSE(CheckFolderWritable(folder.File("missing/"), &why));
  EXPECT_NE(why.find("missing"), std::string::npos) << why;
  EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"existing"});  // no probe left behind

  struct Case {
    int error;
    const char* text;
  };
  for (const Case c : {Case{EROFS, "Read-only file system"}, Case{ENOSPC, "No space left on device"}}) {
    SCOPED_TRACE(c.text);
    const std::string root = folder.Path();
    SetWriteFault([root, c](const std::string& path) { return path.rfind(root, 0) == 0 ? c.error : 0; });
    EXPECT_FALSE(CheckFolderWritable(folder.Path(), &why));
    EXPECT_NE(why.find(c.text), std::string::npos) << why;
    EXPECT_NE(why.find(folder.Path()), std::string::npos) << why;
    EXPECT_FALSE(CheckFileWritable(file, &why));
    EXPECT_NE(why.find(file), std::string::npos) << why;
    try {
      WriteFileAtomic(file, "lost");
      ADD_FAILURE() << "an atomic write went through the fault";
    } catch (const FileError& e) {
      EXPECT_EQ(e.Errno(), c.error);
    }
    try {
      ::close(CreatePrivateFile(folder.File("capture")));
      ADD_FAILURE() << "a private file went through the fault";
    } catch (const FileError& e) {
      EXPECT_EQ(e.Errno(), c.error);
    }
    // Outside the faulted folder writes go on.
    kxtest::TempFolder other;
    EXPECT_TRUE(CheckFolderWritable(other.Path(), &why)) << why;
    SetWriteFault(nullptr);
    EXPECT_EQ(ReadFile(file), "keep");
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"existing"});
  }
}

}  // namespace
}  // namespace kx::platform
