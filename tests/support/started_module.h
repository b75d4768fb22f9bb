// Test support: the module started on a fresh embedded-host data folder the way the host starts it.
#pragma once

#include <ctime>
#include <string>

struct HostContext;
class HostUi;
namespace kxhost {
struct SetupValues;
}

namespace kxtest {

// Start: local time in UTC, the clock fixed at `now`, a fresh module context, a data folder created at
// `folder` with `values` and opened, its setup file held open and handed to InitEfileDLL with `host`.
// `ui`, when not null, is installed before the module starts, so the start already talks to it.
// Start reports what goes wrong as fatal test failures: call it inside ASSERT_NO_FATAL_FAILURE.
// Stop undoes all of it, in the reverse order, and is safe after a Start that failed part way.
class StartedModule {
 public:
  StartedModule() = default;
  StartedModule(const StartedModule&) = delete;
  StartedModule& operator=(const StartedModule&) = delete;

  void Start(const std::string& folder, std::time_t now, const kxhost::SetupValues& values, HostContext* host,
             HostUi* ui = nullptr);
  void Stop();

 private:
  int setupFd_ = -1;
  bool installsUi_ = false;
};

}  // namespace kxtest
