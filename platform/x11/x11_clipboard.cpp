#include "platform/x11/x11_clipboard.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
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
  const pid_t pid = reapable.load();
  if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) reapable.store(-1);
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

}  // namespace

std::unique_ptr<X11Clipboard> X11Clipboard::start() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(-1));
  installReaper();
  // Block SIGCHLD across the fork so the reaper cannot run before it knows the pid.
  sigset_t childSignal, previous;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childSignal, &previous);
  const pid_t pid = fork();
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    close(ends[0]);
    runHolder(ends[1]);
  }
  if (pid > 0) reapable.store(pid);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(-1));
  }
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(ends[0]));
}

X11Clipboard::~X11Clipboard() {
  // The holder sees the end of the channel and hands over or keeps the text.
  if (channel_ >= 0) close(channel_);
}

Clipboard::Result X11Clipboard::replaceText(const Text& text) {
  if (channel_ < 0) throw PlatformError("X11 clipboard: the clipboard holder is not running");
  const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
  const RequestHeader header{
      ++serial_, static_cast<std::uint32_t>(text.size()),
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline.time_since_epoch()).count()};
  // After the remainder of any request given up on mid-way, so that the
  // stream stays whole; the holder skips that one as too late.
  const std::size_t requestSize = sizeof header + text.size() * sizeof(char16_t);
  outbox_.append(reinterpret_cast<const char*>(&header), sizeof header);
  outbox_.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  for (;;) {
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
    }
    if (fd.revents & POLLOUT) {
      const ssize_t sent = send(channel_, outbox_.data(), outbox_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent > 0) outbox_.erase(0, static_cast<std::size_t>(sent));
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) holderGone();
    }
    if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t got = recv(channel_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) inbox_.append(buffer, static_cast<std::size_t>(got));
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) holderGone();
    }
  }
}

void X11Clipboard::holderGone() {
  close(channel_);
  channel_ = -1;
  throw PlatformError("X11 clipboard: the clipboard holder ended");
}

}  // namespace tamsel::x11
