// File-system services in the shape the module uses them: one folder at a time, names matched
// case-insensitively against wildcard patterns, files written whole and replaced atomically.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kx::platform {

// True when `name` matches `pattern` ('*' any run, '?' one character), ignoring ASCII letter case.
// A trailing ".*" also matches a name without a dot, as the suite's file search does: "*.*" matches
// every name, "E_*.*" matches "E_OUT".
bool WildcardMatch(const std::string& pattern, const std::string& name);

// Names (not paths) of the regular files in `folder` matching `pattern`, sorted by name.
// A missing folder gives an empty list.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern);

// Joins a folder and a name with exactly one '/'.
std::string JoinPath(const std::string& folder, const std::string& name);

// Ensures `folder` ends with '/'.
std::string WithTrailingSlash(const std::string& folder);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Mode of every folder this layer creates: the folders hold taxpayers' data and the files that
// decide where returns go, so they are the owner's alone, whatever the process's umask.
inline constexpr unsigned kPrivateFolderMode = 0700;

// Creates the folder and its parents, each new one with kPrivateFolderMode (folders that exist keep
// their mode); true when it exists afterwards.
bool MakeDirectories(const std::string& path);
// Creates the folders of `path` below `base`, which must exist already: a base folder that vanished
// (moved away, deleted) is never made anew. `path` must lie below `base`. True when `path` exists
// afterwards; false with *why (when given) naming what is missing or could not be made.
bool MakeDirectoriesBelow(const std::string& base, const std::string& path, std::string* why = nullptr);

// Whether `path` (a file or a folder) is safe to take instructions or data from: only its owner may
// write it. False with *why naming the path and its mode when it can be written by the group or by
// every user, or when it belongs to another user than this process's (root excepted), since its owner
// can change it at will. A missing path is safe (nothing can be read from it).
bool CheckPrivatePath(const std::string& path, std::string* why);
// Size in bytes, or -1 when the file cannot be examined.
int64_t FileSize(const std::string& path);
bool RemoveFile(const std::string& path);

// Reads a whole (small) file. Throws FileError when it cannot be read or is not a regular file.
std::string ReadFile(const std::string& path);

// Writes `data` to `path` through a temporary file in the same folder, flushed and renamed over the
// target, so a reader never sees a partial file. `mode` is the permission of the new file.
// Throws FileError on failure (the temporary file is removed then).
void WriteFileAtomic(const std::string& path, const std::string& data, unsigned mode = 0644);

// The temporary folder: the setting TempFolder when the caller has one, else $TMPDIR, else /tmp.
// Always ends with '/'.
std::string TempFolder(const std::string& configured = "");

// Creates (or truncates) a file readable and writable by its owner only (0600), for capture and
// result files that can hold a taxpayer's data. Returns an open read-write descriptor (close-on-exec)
// that the caller owns; throws FileError, also when `path` is a symbolic link (never followed).
int CreatePrivateFile(const std::string& path);

// Whether files can be created and written in `folder` now: a private probe file is created there,
// written (64 KiB, so a full disk shows), flushed and removed. True when so; false with *why naming
// the folder and the system's reason (a missing folder, a read-only file system, a full disk).
bool CheckFolderWritable(const std::string& folder, std::string* why);
// Whether the existing file at `path` can be opened for writing; it is not changed. A missing file
// is writable when its folder is. False with *why naming the file and the system's reason.
bool CheckFileWritable(const std::string& path, std::string* why);

// Fault injection for tests: while set, every write this layer starts (WriteFileAtomic,
// CreatePrivateFile, the checks above) and every writer that asks InjectedWriteFault fails on a path
// for which `fault` answers a non-zero errno, with that errno, as on a read-only or full disk. The
// function may be called from any thread. An empty function ends the injection.
using WriteFault = std::function<int(const std::string& path)>;
void SetWriteFault(WriteFault fault);
// The errno the injected fault gives a write of `path`; 0 when none.
int InjectedWriteFault(const std::string& path);

}  // namespace kx::platform
