#include "platform/x11/x11_clipboard.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "forms/failure.h"
#include "platform/x11/x11_holder.h"

namespace tamsel::x11 {

namespace {

// A holder that ends while we still run is reaped here, so it never lingers
// as a zombie; once we end, init (or the session's subreaper) takes it over.
std::atomic<pid_t> reapable{-1};

extern "C" void reapHolder(int) {
  const int saved = errno;
  pid_t pid = reapable.load();
  // Cleared only if still this holder's: its replacement may have been
  // started meanwhile on another thread.
  if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) reapable.compare_exchange_strong(pid, -1);
  errno = saved;
}

void installReaper() {
  struct sigaction action {};
  action.sa_handler = reapHolder;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);
}

// The holder answers in well under a millisecond; this bound only keeps a
// wedged holder (or X server) from freezing the visible program. The holder
// keeps within it: it answers by the deadline less kAnswerMargin.
constexpr auto kAnswerBound = std::chrono::seconds(3);

// The holder program, installed beside ours as <bin>/../libexec/tamsel/
// (the build tree has the same layout).
std::string holderProgram() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof self) return {};
  std::string path(self, static_cast<std::size_t>(length));
  path.erase(path.rfind('/') + 1);
  return path + "../libexec/tamsel/tamsel-holder";
}

// Starts a holder with the other end of a new channel as its fd 3; the
// channel, or -1 when it cannot start. A spawn, not a bare fork: the program
// may have threads by now (a restarted holder), and a forked copy of it could
// inherit a lock another thread held.
int spawnHolder() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  if (ends[1] == 3) {  // a dup2 onto itself would leave it close-on-exec
    const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, 4);
    close(ends[1]);
    ends[1] = moved;
  }
  const std::string program = holderProgram();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
  char name[] = "tamsel-holder";
  char* const argv[] = {name, nullptr};
  installReaper();
  // SIGCHLD blocked across the spawn, so the reaper knows the pid first.
  sigset_t childSignal, previous;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &childSignal, &previous);
  pid_t pid = -1;
  const bool spawned = ends[1] >= 0 && !program.empty() &&
                       posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0;
  if (spawned) reapable.store(pid);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Another thread may have taken the signal before the pid was known.
  if (spawned && waitpid(pid, nullptr, WNOHANG) == pid) reapable.compare_exchange_strong(pid, -1);
  posix_spawn_file_actions_destroy(&actions);
  if (ends[1] >= 0) close(ends[1]);
  if (!spawned) {
    close(ends[0]);
    return -1;
  }
  return ends[0];
}

// A holder that has ended is reaped before its place is taken (its channel
// ends a moment before it does), briefly: a process stuck on its way out
// stays a zombie rather than freeze a stamp.
void reapEndedHolder() {
  const pid_t pid = reapable.exchange(-1);
  for (int i = 0; pid > 0 && i < 100; ++i) {
    const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
    if (reaped == pid || (reaped < 0 && errno == ECHILD)) return;
    usleep(1000);
  }
}

}  // namespace

std::unique_ptr<X11Clipboard> X11Clipboard::start() {
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(spawnHolder()));
}

X11Clipboard::~X11Clipboard() {
  // The holder sees the end of the channel and hands over or keeps the text.
  if (channel_ >= 0) close(channel_);
}

Clipboard::Result X11Clipboard::replaceText(const Text& text) {
  const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
  // A holder that has ended (killed, out of memory) is replaced, once per
  // stamp: the text goes to the new one.
  bool fresh = false;
  for (;;) {
    if (channel_ < 0) {
      reapEndedHolder();
      channel_ = spawnHolder();
      outbox_.clear();
      inbox_.clear();
      fresh = true;
    }
    if (channel_ < 0) throw PlatformError("X11 clipboard: the clipboard holder cannot start");
    if (const std::optional<Result> result = exchange(text, deadline)) return *result;
    if (fresh) throw PlatformError("X11 clipboard: the clipboard holder ended");
  }
}

std::optional<Clipboard::Result> X11Clipboard::exchange(const Text& text,
                                                        std::chrono::steady_clock::time_point deadline) {
  const RequestHeader header{
      ++serial_, static_cast<std::uint32_t>(text.size()),
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline.time_since_epoch()).count()};
  // After the remainder of any request given up on mid-way, so that the
  // stream stays whole; the holder skips that one as too late.
  const std::size_t requestSize = sizeof header + text.size() * sizeof(char16_t);
  outbox_.append(reinterpret_cast<const char*>(&header), sizeof header);
  outbox_.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  bool writable = true;  // the first send is tried at once: the socket has room for a stamp's request
  for (;;) {
    if (writable && !outbox_.empty()) {
      const ssize_t sent = send(channel_, outbox_.data(), outbox_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent > 0) outbox_.erase(0, static_cast<std::size_t>(sent));
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        holderGone();
        return std::nullopt;
      }
    }
    // Answers to requests given up on come first: they are dropped.
    while (inbox_.size() >= sizeof(ReplyHeader)) {
      ReplyHeader reply;
      std::memcpy(&reply, inbox_.data(), sizeof reply);
      if (inbox_.size() - sizeof reply < reply.length) break;
      const std::string message = inbox_.substr(sizeof reply, reply.length);
      inbox_.erase(0, sizeof reply + reply.length);
      if (reply.serial != serial_) continue;
      if (reply.status == kReplyDone) return Result::Done;
      throw PlatformError("X11 clipboard: " + message);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    // The channel stays open: a late answer is told apart by its serial.
    if (left <= 0) {
      // Sent from the front, so this request is the outbox's tail; when none
      // of it has gone, it goes no more. A holder that takes nothing for a
      // while must not make us keep every text stamped meanwhile.
      if (outbox_.size() >= requestSize) outbox_.resize(outbox_.size() - requestSize);
      throw PlatformError("X11 clipboard: the clipboard holder did not answer");
    }
    pollfd fd{channel_, static_cast<short>(POLLIN | (outbox_.empty() ? 0 : POLLOUT)), 0};
    if (poll(&fd, 1, static_cast<int>(left)) < 0) {
      if (errno == EINTR) continue;
      holderGone();
      return std::nullopt;
    }
    writable = (fd.revents & POLLOUT) != 0;
    if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t got = recv(channel_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) inbox_.append(buffer, static_cast<std::size_t>(got));
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        holderGone();
        return std::nullopt;
      }
    }
  }
}

void X11Clipboard::holderGone() {
  close(channel_);
  channel_ = -1;
}

}  // namespace tamsel::x11
