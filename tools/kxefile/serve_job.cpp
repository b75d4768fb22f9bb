#include "serve_job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/crypto.h>

#include "terminal_ui.h"

// POSIX leaves this declaration to the program; passing it on gives the child the desk's own
// environment.
extern char** environ;

namespace kxefile {
namespace {

// Bounds on what is kept of a child's output, so a runaway log cannot exhaust the desk's memory.
constexpr std::size_t kMaxLogLines = 20000;
constexpr std::size_t kMaxLineBytes = 4096;
constexpr std::size_t kMaxResultBytes = 4 << 20;

// The child's environment: the desk's, with KXEFILE_ASK=desk in place of any KXEFILE_ASK.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KXEFILE_ASK=", 12) != 0) env.emplace_back(*e);
  env.emplace_back("KXEFILE_ASK=desk");
  return env;
}

}  // namespace

DeskJob::~DeskJob() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.running && pid_ > 0) kill(pid_, SIGINT);
    CloseAnswersLocked();
  }
  if (collector_.joinable()) collector_.join();
}

bool DeskJob::Start(const std::string& kind, const std::vector<std::string>& argv, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.running) {
    *error = "a " + state_.kind + " run is in progress on this data folder; wait for its end or cancel it";
    return false;
  }
  if (collector_.joinable()) collector_.join();
  const std::string lockPath = folder_ + "desk.lock";
  const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) {
    *error = "cannot open " + lockPath + ": " + std::strerror(errno);
    return false;
  }
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    close(lockFd);
    *error = "another desk is running a batch or the incoming processing on this data folder";
    return false;
  }
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], lockFd})
      if (fd >= 0) close(fd);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The desk blocks its stop signals in every thread; the child starts with none blocked and the
  // default actions, so an interrupt reaches the batch as its cancel.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> env = ChildEnvironment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    close(lockFd);
    *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return false;
  }
  Snapshot fresh;
  fresh.id = state_.id + 1;
  fresh.kind = kind;
  fresh.running = true;
  fresh.started = std::time(nullptr);
  state_ = std::move(fresh);
  pid_ = pid;
  answerFd_ = in[1];
  collector_ = std::thread(&DeskJob::Collect, this, out[0], err[0], pid, lockFd);
  return true;
}

bool DeskJob::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!state_.running || pid_ <= 0) return false;
  state_.cancelRequested = true;
  kill(pid_, SIGINT);
  CloseAnswersLocked();
  return true;
}

void DeskJob::CloseAnswersLocked() {
  if (answerFd_ >= 0) close(answerFd_);
  answerFd_ = -1;
  state_.question = nullptr;
}

DeskJob::Answered DeskJob::Answer(int questionId, const std::string& answer, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!state_.running || state_.question.is_null() || questionId != state_.questionId || answerFd_ < 0) {
    *error = "The run is not waiting on this question any more.";
    return Answered::NoSuchQuestion;
  }
  if (answer.find_first_of("\r\n") != std::string::npos) {
    *error = "An answer is one line.";
    return Answered::NotAnAnswer;
  }
  // A message box takes one of its two buttons; anything else would be read as the second.
  if (state_.question.value("kind", "") == "box") {
    const bool yesNo = state_.question.value("buttons", "") == "yesno";
    if (yesNo ? answer != "yes" && answer != "no" : answer != "ok" && answer != "cancel") {
      *error = yesNo ? "The question is answered yes or no." : "The question is answered ok or cancel.";
      return Answered::NotAnAnswer;
    }
  }
  std::string line = answer + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(answerFd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Wiped: the line may hold a password.
      OPENSSL_cleanse(line.data(), line.size());
      *error = "The run no longer reads its answers.";
      return Answered::NoSuchQuestion;
    }
    done += static_cast<std::size_t>(n);
  }
  OPENSSL_cleanse(line.data(), line.size());
  state_.question = nullptr;
  return Answered::Passed;
}

DeskJob::Snapshot DeskJob::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

// Splits the child's standard error into log lines; a carriage return (a progress bar redrawing its
// line) starts the line anew.
void DeskJob::AddLogText(std::string* pending, const char* data, std::size_t size, bool flush) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\n') {
      TakeLineLocked(pending);
      pending->clear();
    } else if (c == '\r') {
      pending->clear();
    } else if (pending->size() < kMaxLineBytes) {
      pending->push_back(c);
    }
  }
  if (flush && !pending->empty()) {
    TakeLineLocked(pending);
    pending->clear();
  }
}

// A line of the child's log, or a question it asks (which waits for the person at the desk and is not
// a log line: the box's text was logged just before it).
void DeskJob::TakeLineLocked(const std::string* line) {
  const std::size_t markerSize = std::strlen(kDeskQuestionMarker);
  if (line->compare(0, markerSize, kDeskQuestionMarker) == 0) {
    nlohmann::json question = nlohmann::json::parse(line->substr(markerSize), nullptr, false);
    if (question.is_object() && question.contains("kind")) {
      // After a cancel its input is closed: the run reads the end of it as Cancel, and nobody is asked.
      if (answerFd_ >= 0) {
        state_.question = std::move(question);
        ++state_.questionId;
      }
      return;
    }
  }
  if (state_.log.size() < kMaxLogLines) state_.log.push_back(*line);
}

void DeskJob::Collect(int outFd, int errFd, pid_t pid, int lockFd) {
  std::string pending;
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int openCount = 2;
  char buffer[8192];
  while (openCount > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(p.fd);
        p.fd = -1;
        --openCount;
        continue;
      }
      if (p.fd == outFd) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_.result.size() < kMaxResultBytes) state_.result.append(buffer, static_cast<std::size_t>(n));
      } else {
        AddLogText(&pending, buffer, static_cast<std::size_t>(n), false);
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  AddLogText(&pending, "", 0, true);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(mutex_);
  CloseAnswersLocked();
  state_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  state_.running = false;
  state_.ended = std::time(nullptr);
  pid_ = -1;
  close(lockFd);
}

}  // namespace kxefile
