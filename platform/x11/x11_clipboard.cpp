#include "platform/x11/x11_clipboard.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
// wedged holder (or X server) from freezing the visible program.
constexpr int kAnswerSeconds = 2;

void setTimeouts(int fd) {
  timeval bound{kAnswerSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
}

void sendAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) throw PlatformError("X11 clipboard: the clipboard holder is not running");
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

void receiveAll(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = recv(fd, bytes, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      throw PlatformError("X11 clipboard: the clipboard holder did not answer");
    if (got <= 0) throw PlatformError("X11 clipboard: the clipboard holder ended");
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
}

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
  setTimeouts(ends[0]);
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(ends[0]));
}

X11Clipboard::~X11Clipboard() {
  // The holder sees the end of the channel and hands over or keeps the text.
  if (channel_ >= 0) close(channel_);
}

Clipboard::Result X11Clipboard::replaceText(const Text& text) {
  if (channel_ < 0) throw PlatformError("X11 clipboard: the clipboard holder could not be started");
  const auto units = static_cast<std::uint32_t>(text.size());
  std::string request(sizeof units + text.size() * sizeof(char16_t), '\0');
  std::memcpy(request.data(), &units, sizeof units);
  std::memcpy(request.data() + sizeof units, text.data(), text.size() * sizeof(char16_t));
  char status = 0;
  std::string message;
  try {
    sendAll(channel_, request.data(), request.size());
    std::uint32_t length = 0;
    receiveAll(channel_, &status, 1);
    receiveAll(channel_, &length, sizeof length);
    message.assign(length, '\0');
    if (length > 0) receiveAll(channel_, message.data(), length);
  } catch (const PlatformError&) {
    // A late answer would be taken for the next one: this channel is done.
    close(channel_);
    channel_ = -1;
    throw;
  }
  if (status == kReplyDone) return Result::Done;
  throw PlatformError("X11 clipboard: " + message);
}

}  // namespace tamsel::x11
