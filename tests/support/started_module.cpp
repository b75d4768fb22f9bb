/*
 * Brings the module up for one test and takes it down again, changing process-wide state: time
 * zone, clock, module context and host UI. Each ASSERT returns from Start at once, so Stop relies
 * on the two members to know how far it got.
 */
#include "support/started_module.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "frame/module_context.h"
#include "host/host_context.h"
#include "host/host_ui.h"
#include "host_session.h"
#include "kxwefile.h"
#include "platform/clock.h"

namespace kxtest {

void StartedModule::Start(const std::string& folder, std::time_t now, const kxhost::SetupValues& values,
                          HostContext* host, HostUi* ui) {
  setenv("TZ", "UTC", 1);
  tzset();
  kx::platform::SetClock([now] { return now; });
  kx::Context() = kx::ModuleContext{};
  installsUi_ = ui != nullptr;
  std::string error;
  ASSERT_TRUE(kxhost::InitDataFolder(folder, values, &error)) << error;
  setupFd_ = open(kxhost::SetupFilePath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(setupFd_, 0);
  if (ui) SetHostUi(ui);
  InitEfileDLL(setupFd_, host);
  ASSERT_STREQ(kx::Context().dataFolder, folder.c_str());
}

void StartedModule::Stop() {
  if (installsUi_) SetHostUi(nullptr);
  installsUi_ = false;
  // The descriptor is -1 until open succeeds and again after this, so a repeated Stop closes
  // nothing twice.
  if (setupFd_ >= 0) close(setupFd_);
  setupFd_ = -1;
  kxhost::CloseDataFolder();
  kx::Context() = kx::ModuleContext{};
  kx::platform::SetClock({});
}

}  // namespace kxtest
