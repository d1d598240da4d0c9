// The clipboard holder seen from outside: a raw xcb client asks it for
// conversions and sends it events, the holder process is looked at through
// /proc, and its channel is driven past failures. Pastes are checked with xclip.

#include "platform/x11/x11_holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "forms/failure.h"
#include "platform/x11/x11_atoms.h"
#include "platform/x11/x11_clipboard.h"

namespace tamsel::x11 {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(10);  // for any one wait on the holder or the server

// Started first thing in main(), as the programs do.
X11Clipboard* theClipboard = nullptr;

std::optional<std::string> paste() {
  FILE* pipe = popen("xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null", "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

std::string linkTarget(const std::string& path) {
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// This process's children (pid, state): the holders among them, the xclip of
// a paste.
std::vector<std::pair<pid_t, char>> children() {
  std::vector<std::pair<pid_t, char>> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid())
      found.emplace_back(pid, state);
  }
  closedir(proc);
  return found;
}

// The holder program of this build, as the programs find it; empty when missing.
std::string holderProgram() {
  char self[4096];
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self);
  if (selfLength <= 0) return {};
  std::string program(self, static_cast<std::size_t>(selfLength));
  program.erase(program.rfind('/') + 1);
  char* real = realpath((program + "../libexec/tamsel/tamsel-holder").c_str(), nullptr);
  program = real ? real : "";
  std::free(real);
  return program;
}

// The holder processes: children of this process running the holder program.
std::vector<pid_t> holders() {
  std::vector<pid_t> found;
  const std::string program = holderProgram();
  for (const auto& [pid, state] : children())
    if (state != 'Z' && !program.empty() && linkTarget("/proc/" + std::to_string(pid) + "/exe") == program)
      found.push_back(pid);
  return found;
}

// Another X client, as plain as can be.
class RawClient {
 public:
  RawClient() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    const std::vector<xcb_atom_t> atoms =
        internAtoms(connection_, {"CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "ATOM_PAIR", "UTF8_STRING",
                                  "_TEST_P1", "_TEST_P2", "_TEST_MULTIPLE", "INCR", "CLIPBOARD_MANAGER",
                                  "SAVE_TARGETS", "_TAMSEL_TIME"});
    clipboard = atoms[0];
    targets = atoms[1];
    timestamp = atoms[2];
    multiple = atoms[3];
    atomPair = atoms[4];
    utf8String = atoms[5];
    p1 = atoms[6];
    p2 = atoms[7];
    multipleProperty = atoms[8];
    incr = atoms[9];
    manager = atoms[10];
    saveTargets = atoms[11];
    holderTime = atoms[12];
    window = xcb_generate_id(connection_);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    sync();
  }
  ~RawClient() { xcb_disconnect(connection_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return !xcb_connection_has_error(connection_); }
  xcb_connection_t* connection() const { return connection_; }

  // A round trip: everything sent before has been processed by the server.
  void sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_window_t owner() {
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, clipboard), nullptr);
    const xcb_window_t found = r ? r->owner : xcb_window_t{XCB_WINDOW_NONE};
    std::free(r);
    return found;
  }

  // Asks the CLIPBOARD owner for a conversion; the SelectionNotify as the 32
  // bytes that came over the wire, or nothing within the bound.
  std::optional<std::array<std::uint8_t, 32>> convert(xcb_atom_t target, xcb_atom_t property,
                                                      xcb_timestamp_t time = XCB_CURRENT_TIME) {
    xcb_convert_selection(connection_, window, clipboard, target, property, time);
    xcb_flush(connection_);
    const auto deadline = Clock::now() + kBound;
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
        if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) continue;
        std::array<std::uint8_t, 32> wire;
        std::memcpy(wire.data(), event, wire.size());
        return wire;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !ok()) return std::nullopt;
      pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  // The first event of this type within the bound, as it came over the wire.
  template <typename Event>
  std::optional<Event> await(std::uint8_t type) {
    xcb_flush(connection_);
    const auto deadline = Clock::now() + kBound;
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
        if ((event->response_type & 0x7F) != type) continue;
        Event found;
        std::memcpy(&found, event, sizeof found);
        return found;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !ok()) return std::nullopt;
      pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  // The server's time now, from a property change on our window.
  std::optional<xcb_timestamp_t> serverTime() {
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window, holderTime, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    for (;;) {
      const auto e = await<xcb_property_notify_event_t>(XCB_PROPERTY_NOTIFY);
      if (!e) return std::nullopt;
      if (e->window == window && e->atom == holderTime) return e->time;
    }
  }

  // Sends an event as any client can (the server marks it as sent).
  template <typename Event>
  void sendTo(xcb_window_t destination, const Event& event) {
    char wire[32] = {};
    std::memcpy(wire, &event, sizeof event);
    xcb_send_event(connection_, 0, destination, XCB_EVENT_MASK_NO_EVENT, wire);
    sync();
  }

  // What the CLIPBOARD owner has handled all it was sent before: it has
  // answered a conversion asked after it.
  bool ownerCaughtUp() {
    const auto wire = convert(targets, p2);
    return wire && notifiedProperty(*wire) != XCB_ATOM_NONE;
  }

  static xcb_atom_t notifiedProperty(const std::array<std::uint8_t, 32>& wire) {
    xcb_selection_notify_event_t e;
    std::memcpy(&e, wire.data(), sizeof e);
    return e.property;
  }

  struct Property {
    xcb_atom_t type;
    std::vector<std::uint8_t> bytes;
  };
  std::optional<Property> get(xcb_atom_t property) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
    if (!r || r->type == XCB_ATOM_NONE) {
      std::free(r);
      return std::nullopt;
    }
    const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(r));
    Property found{r->type, std::vector<std::uint8_t>(value, value + xcb_get_property_value_length(r))};
    std::free(r);
    return found;
  }

  void put(xcb_atom_t property, xcb_atom_t type, const std::vector<xcb_atom_t>& atoms) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    sync();
  }

  void remove(xcb_atom_t property) {
    xcb_delete_property(connection_, window, property);
    sync();
  }

  xcb_atom_t clipboard{}, targets{}, timestamp{}, multiple{}, atomPair{}, utf8String{}, p1{}, p2{},
      multipleProperty{}, incr{}, manager{}, saveTargets{}, holderTime{};
  xcb_window_t window{};

 private:
  xcb_connection_t* connection_;
};

std::string text(const std::optional<RawClient::Property>& p) {
  return p ? std::string(p->bytes.begin(), p->bytes.end()) : std::string("(none)");
}

class HolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(theClipboard, nullptr);
    ASSERT_TRUE(client.ok()) << "no X display";
    ASSERT_EQ(theClipboard->replaceText(u"kept"), Clipboard::Result::Done);
  }
  RawClient client;
};

TEST_F(HolderTest, SentEventsCarryNothingBeyondTheEvent) {
  // xcb_send_event sends 32 bytes; a SelectionNotify fills 24 of them.
  for (const xcb_atom_t target : {client.targets, client.p2 /* refused: not a target */}) {
    const auto wire = client.convert(target, client.p1);
    ASSERT_TRUE(wire.has_value());
    for (std::size_t i = sizeof(xcb_selection_notify_event_t); i < wire->size(); ++i)
      EXPECT_EQ((*wire)[i], 0) << "byte " << i << " for target " << target;
  }
}

TEST_F(HolderTest, SyntheticSelectionClearLeavesTheTextServed) {
  const xcb_window_t holder = client.owner();
  ASSERT_NE(holder, xcb_window_t{XCB_WINDOW_NONE});
  xcb_selection_clear_event_t clear{};
  clear.response_type = XCB_SELECTION_CLEAR;
  clear.time = XCB_CURRENT_TIME;
  clear.owner = holder;
  clear.selection = client.clipboard;
  char wire[32] = {};
  std::memcpy(wire, &clear, sizeof clear);
  xcb_send_event(client.connection(), 0, holder, XCB_EVENT_MASK_NO_EVENT, wire);
  client.sync();  // the holder has it queued before xclip's request
  EXPECT_EQ(paste(), std::optional<std::string>("kept"));
  EXPECT_EQ(client.owner(), holder);
}

TEST_F(HolderTest, RequestTimesCompareAcrossTheServerClockWrap) {
  const auto stamp = client.convert(client.timestamp, client.p1);
  ASSERT_TRUE(stamp.has_value());
  const auto value = client.get(client.p1);
  ASSERT_TRUE(value.has_value());
  ASSERT_EQ(value->bytes.size(), 4u);
  std::uint32_t owned;
  std::memcpy(&owned, value->bytes.data(), sizeof owned);
  client.remove(client.p1);
  // Serial-number order: up to 2^31 - 1 after the ownership is later, and
  // the half circle behind it is earlier, wherever the clock stands.
  const struct {
    std::uint32_t offset;
    bool served;
  } cases[] = {{0, true}, {1, true}, {0x7FFFFFFFu, true}, {0xFFFFFFFFu, false}, {0x80000001u, false}};
  for (const auto& c : cases) {
    const xcb_timestamp_t time = owned + c.offset;
    if (time == XCB_CURRENT_TIME) continue;
    const auto wire = client.convert(client.utf8String, client.p1, time);
    ASSERT_TRUE(wire.has_value());
    EXPECT_EQ(RawClient::notifiedProperty(*wire) != XCB_ATOM_NONE, c.served)
        << "ownership at " << owned << ", request at " << time;
    client.remove(client.p1);
  }
}

TEST_F(HolderTest, MultipleTakesAtomPairsUpToABound) {
  std::vector<xcb_atom_t> many;
  for (int i = 0; i < 65; ++i) many.insert(many.end(), {client.utf8String, client.p1});
  const struct {
    const char* what;
    xcb_atom_t type;
    std::vector<xcb_atom_t> atoms;
    bool served;
  } cases[] = {
      {"two pairs", client.atomPair, {client.utf8String, client.p1, client.targets, client.p2}, true},
      {"type ATOM", XCB_ATOM_ATOM, {client.utf8String, client.p1}, false},
      {"65 pairs", client.atomPair, many, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    client.remove(client.p1);
    client.remove(client.p2);
    client.put(client.multipleProperty, c.type, c.atoms);
    const auto wire = client.convert(client.multiple, client.multipleProperty);
    ASSERT_TRUE(wire.has_value());
    EXPECT_EQ(RawClient::notifiedProperty(*wire) != XCB_ATOM_NONE, c.served);
    EXPECT_EQ(text(client.get(client.p1)), c.served ? "kept" : "(none)");
    if (c.served) {
      const auto list = client.get(client.p2);
      ASSERT_TRUE(list.has_value());
      EXPECT_EQ(list->type, XCB_ATOM_ATOM);
    }
  }
}

// Holds the X server for this client alone while it lives.
class ServerGrab {
 public:
  explicit ServerGrab(RawClient& client) : client_(client) {
    xcb_grab_server(client_.connection());
    client_.sync();
  }
  ~ServerGrab() {
    xcb_ungrab_server(client_.connection());
    client_.sync();
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  RawClient& client_;
};

TEST_F(HolderTest, FailedReplaceKeepsTheEarlierTextAndTheChannel) {
  {
    const ServerGrab grab(client);  // the holder gets no server time
    EXPECT_THROW(theClipboard->replaceText(u"new"), PlatformError);
  }
  EXPECT_EQ(paste(), std::optional<std::string>("kept"));
  EXPECT_EQ(theClipboard->replaceText(u"after"), Clipboard::Result::Done);
  EXPECT_EQ(paste(), std::optional<std::string>("after"));
}

// Stops a process while it lives, so it cannot answer.
class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid) {
    kill(pid_, SIGSTOP);
    const auto deadline = Clock::now() + kBound;
    while (state() != 'T' && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Stopped() { kill(pid_, SIGCONT); }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;
  char state() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
  }

 private:
  pid_t pid_;
};

TEST_F(HolderTest, AnswerTheProgramGaveUpOnIsDiscardedAndTheNextReplaceWorks) {
  const std::vector<pid_t> found = holders();
  ASSERT_EQ(found.size(), 1u);
  {
    const Stopped stopped(found[0]);
    ASSERT_EQ(stopped.state(), 'T');
    EXPECT_THROW(theClipboard->replaceText(u"given up"), PlatformError);
  }
  EXPECT_EQ(theClipboard->replaceText(u"after"), Clipboard::Result::Done);
  EXPECT_EQ(paste(), std::optional<std::string>("after"));
  EXPECT_EQ(theClipboard->replaceText(u"again"), Clipboard::Result::Done);
  EXPECT_EQ(paste(), std::optional<std::string>("again"));
}

// A holder killed (the out-of-memory killer, a user) is replaced at the next
// stamp, which then succeeds; so does every one after it.
TEST_F(HolderTest, HolderThatDiedIsReplacedByTheNextStamp) {
  // Open in this program, as the resident's lock and sockets are by the time
  // a holder is replaced: the new holder must not keep it.
  char inherited[] = "/tmp/tamsel-holder-test-XXXXXX";
  const int descriptor = mkstemp(inherited);
  ASSERT_GE(descriptor, 0);
  unlink(inherited);
  const std::string inheritedTarget = linkTarget("/proc/self/fd/" + std::to_string(descriptor));
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::vector<pid_t> found = holders();
    ASSERT_EQ(found.size(), 1u);
    kill(found[0], signal);
    const auto deadline = Clock::now() + kBound;
    while (client.owner() != XCB_WINDOW_NONE && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(client.owner(), xcb_window_t{XCB_WINDOW_NONE}) << "the holder did not end";
    EXPECT_EQ(theClipboard->replaceText(u"after"), Clipboard::Result::Done);
    EXPECT_EQ(paste(), std::optional<std::string>("after"));
    EXPECT_EQ(theClipboard->replaceText(u"again"), Clipboard::Result::Done);
    EXPECT_EQ(paste(), std::optional<std::string>("again"));
    const std::vector<pid_t> now = holders();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], found[0]);
    const std::string fds = "/proc/" + std::to_string(now[0]) + "/fd";
    DIR* folder = opendir(fds.c_str());
    ASSERT_NE(folder, nullptr);
    std::vector<std::string> kept;
    while (dirent* entry = readdir(folder))
      if (linkTarget(fds + "/" + entry->d_name) == inheritedTarget) kept.push_back(entry->d_name);
    closedir(folder);
    EXPECT_EQ(kept, std::vector<std::string>{}) << "the new holder kept the program's " << inheritedTarget;
    // The one that died is reaped, not left a zombie while the program runs.
    const auto zombies = [] {
      std::vector<pid_t> left;
      for (const auto& [pid, state] : children())
        if (state == 'Z') left.push_back(pid);
      return left;
    };
    const auto reapedBy = Clock::now() + kBound;
    while (!zombies().empty() && Clock::now() < reapedBy)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(zombies(), std::vector<pid_t>{});
  }
  close(descriptor);
}

// Started by hand, without the channel its programs give it as fd 3, the
// holder says so and ends, rather than take its own X connection for the
// channel and wait on itself for good.
TEST(HolderProgram, WithoutItsChannelItSaysSoAndEnds) {
  const std::string program = holderProgram();
  ASSERT_FALSE(program.empty());
  for (const bool file : {false, true}) {
    SCOPED_TRACE(file ? "fd 3 a file" : "fd 3 closed");
    int message[2];
    ASSERT_EQ(pipe2(message, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(message[1], 2);
      if (file)
        dup2(open("/dev/null", O_RDONLY | O_CLOEXEC), 3);
      else
        close(3);
      execl(program.c_str(), "tamsel-holder", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(message[1]);
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t reaped = 0;
    const auto deadline = Clock::now() + kBound;
    while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool ended = reaped == pid;
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    char said[256] = {};
    const ssize_t length = read(message[0], said, sizeof said - 1);
    close(message[0]);
    ASSERT_TRUE(ended) << "the holder still runs";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_GT(length, 0) << "no message";
  }
}

// A holder of our own, spoken to over its channel directly.
class OwnHolder {
 public:
  OwnHolder() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ends[0]);
      runHolder(ends[1]);
    }
    close(ends[1]);
    channel_ = ends[0];
  }
  ~OwnHolder() {
    if (channel_ >= 0) close(channel_);
    if (pid_ <= 0) return;
    // It may still own CLIPBOARD and wait for another client to copy.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  OwnHolder(const OwnHolder&) = delete;
  OwnHolder& operator=(const OwnHolder&) = delete;

  pid_t pid() const { return pid_; }

  // Sends one request and waits (bounded) for its answer: the status, or 0.
  std::uint32_t request(std::uint32_t serial, const std::u16string& units, Clock::time_point deadline) {
    return send(serial, units, deadline) ? answer(serial) : 0;
  }

  // Sends one request whole (into the socket's buffer: the holder need not run).
  bool send(std::uint32_t serial, const std::u16string& units, Clock::time_point deadline) {
    const RequestHeader header{
        serial, static_cast<std::uint32_t>(units.size()),
        std::chrono::duration_cast<Clock::duration>(deadline.time_since_epoch()).count()};
    if (::send(channel_, &header, sizeof header, MSG_NOSIGNAL) != sizeof header) return false;
    const auto bytes = static_cast<ssize_t>(units.size() * sizeof(char16_t));
    return ::send(channel_, units.data(), static_cast<std::size_t>(bytes), MSG_NOSIGNAL) == bytes;
  }

  // The status of the answer to `serial`, or 0 when none comes within the bound.
  std::uint32_t answer(std::uint32_t serial) {
    pollfd fd{channel_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) != 1) return 0;
    ReplyHeader reply;
    if (recv(channel_, &reply, sizeof reply, MSG_WAITALL) != sizeof reply || reply.serial != serial) return 0;
    std::string message(reply.length, '\0');
    if (reply.length > 0 && recv(channel_, message.data(), reply.length, MSG_WAITALL) != reply.length)
      return 0;
    return reply.status;
  }

  // As the program's end: the holder hands over or keeps the text.
  void closeChannel() {
    close(channel_);
    channel_ = -1;
  }

  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Whether it ends (and is reaped) within the bound.
  bool ends() {
    const auto deadline = Clock::now() + kBound;
    while (Clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int channel_ = -1;
};

TEST_F(HolderTest, RequestPastItsDeadlineChangesNothing) {
  OwnHolder holder;
  EXPECT_EQ(holder.request(1, u"too late", Clock::now() - std::chrono::seconds(1)), kReplyFailed);
  EXPECT_EQ(paste(), std::optional<std::string>("kept"));
  EXPECT_EQ(holder.request(2, u"in time", Clock::now() + std::chrono::seconds(3)), kReplyDone);
  EXPECT_EQ(paste(), std::optional<std::string>("in time"));
}

TEST_F(HolderTest, StandardDescriptorsAreNullAndNotTheChannel) {
  const std::vector<pid_t> found = holders();
  ASSERT_EQ(found.size(), 1u);
  const std::string fds = "/proc/" + std::to_string(found[0]) + "/fd/";
  for (const char* fd : {"0", "1", "2"}) EXPECT_EQ(linkTarget(fds + fd), "/dev/null") << "fd " << fd;
  EXPECT_EQ(linkTarget(fds + "3").rfind("socket:", 0), 0u) << linkTarget(fds + "3");
}

// Its own window's properties and event mask give the holder its server time;
// a requestor that names that window must not get to change them.
TEST_F(HolderTest, ConversionOntoTheHoldersOwnWindowIsRefusedAndStampsGoOn) {
  ASSERT_EQ(theClipboard->replaceText(std::u16string(300000, u'a')), Clipboard::Result::Done);  // INCR-sized
  const xcb_window_t holder = client.owner();
  ASSERT_NE(holder, xcb_window_t{XCB_WINDOW_NONE});
  xcb_convert_selection(client.connection(), holder, client.clipboard, client.utf8String, client.p1,
                        XCB_CURRENT_TIME);
  // Taking the pieces as a requestor does, had a transfer started.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(client.ownerCaughtUp());
    xcb_delete_property(client.connection(), holder, client.p1);
    client.sync();
  }
  ASSERT_TRUE(client.ownerCaughtUp());
  EXPECT_EQ(theClipboard->replaceText(u"after"), Clipboard::Result::Done);
  EXPECT_EQ(paste(), std::optional<std::string>("after"));
  EXPECT_EQ(theClipboard->replaceText(u"again"), Clipboard::Result::Done);
  EXPECT_EQ(paste(), std::optional<std::string>("again"));
}

TEST_F(HolderTest, ASentPropertyNotifyIsNoServerTime) {
  OwnHolder holder;
  ASSERT_EQ(holder.request(1, u"first", Clock::now() + std::chrono::seconds(3)), kReplyDone);
  const xcb_window_t window = client.owner();
  const std::optional<xcb_timestamp_t> now = client.serverTime();
  ASSERT_TRUE(now.has_value());
  {
    // The fake waits in the holder's queue, ahead of the real answer to the
    // time it asks for next.
    const Stopped stopped(holder.pid());
    ASSERT_EQ(stopped.state(), 'T');
    xcb_property_notify_event_t fake{};
    fake.response_type = XCB_PROPERTY_NOTIFY;
    fake.window = window;
    fake.atom = client.holderTime;
    fake.time = *now + 0x40000000u;  // days ahead
    fake.state = XCB_PROPERTY_NEW_VALUE;
    client.sendTo(window, fake);
    ASSERT_TRUE(holder.send(2, u"second", Clock::now() + std::chrono::seconds(3)));
  }
  EXPECT_EQ(holder.answer(2), kReplyDone);
  // Owned since a real time: a request made now is served.
  const std::optional<xcb_timestamp_t> later = client.serverTime();
  ASSERT_TRUE(later.has_value());
  const auto wire = client.convert(client.utf8String, client.p1, *later);
  ASSERT_TRUE(wire.has_value());
  EXPECT_NE(RawClient::notifiedProperty(*wire), xcb_atom_t{XCB_ATOM_NONE});
  EXPECT_EQ(text(client.get(client.p1)), "second");
}

TEST_F(HolderTest, OnlyTheAnswerToItsOwnSaveRequestEndsTheHandover) {
  OwnHolder holder;
  ASSERT_EQ(holder.request(1, u"handed", Clock::now() + std::chrono::seconds(3)), kReplyDone);
  // We are the clipboard manager.
  xcb_set_selection_owner(client.connection(), client.window, client.manager, XCB_CURRENT_TIME);
  client.sync();
  holder.closeChannel();
  const auto save = client.await<xcb_selection_request_event_t>(XCB_SELECTION_REQUEST);
  ASSERT_TRUE(save.has_value());
  ASSERT_EQ(save->selection, client.manager);
  ASSERT_EQ(save->target, client.saveTargets);
  const auto answer = [&](xcb_atom_t target, xcb_atom_t property) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = save->time;
    notify.requestor = save->requestor;
    notify.selection = client.manager;
    notify.target = target;
    notify.property = property;
    client.sendTo(save->requestor, notify);
  };
  const struct {
    const char* what;
    xcb_atom_t target, property;
  } fakes[] = {{"another target", client.targets, save->property},
               {"another property", client.saveTargets, client.p2}};
  for (const auto& fake : fakes) {
    SCOPED_TRACE(fake.what);
    answer(fake.target, fake.property);
    ASSERT_TRUE(client.ownerCaughtUp());
    EXPECT_TRUE(holder.running());
    EXPECT_EQ(paste(), std::optional<std::string>("handed"));
  }
  answer(client.saveTargets, save->property);
  EXPECT_TRUE(holder.ends());
}

// A reader in the middle of a long paste gets all of it, whatever ends the
// holder's work meanwhile; the holder ends once that paste is done.
TEST_F(HolderTest, APasteUnderWayIsFinishedBeforeTheHolderEnds) {
  const std::u16string record(600000, u'a');  // 600 KB as UTF-8: an INCR transfer of three pieces
  const auto takeClipboard = [&] {
    xcb_set_selection_owner(client.connection(), client.window, client.clipboard, XCB_CURRENT_TIME);
    client.sync();
  };
  const struct {
    const char* what;
    bool manager;  // we play the clipboard manager, which takes the text
    bool copyBeforeTheEnd, copyAfterTheEnd;
  } cases[] = {
      {"another client copies after the program ended", false, false, true},
      {"the manager takes the text", true, false, false},
      {"the program ends without owning the text", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OwnHolder holder;
    ASSERT_EQ(holder.request(1, record, Clock::now() + std::chrono::seconds(3)), kReplyDone);
    if (c.manager) {
      xcb_set_selection_owner(client.connection(), client.window, client.manager, XCB_CURRENT_TIME);
      client.sync();
    }
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(client.connection(), client.window, XCB_CW_EVENT_MASK, &mask);
    client.remove(client.p1);
    const auto wire = client.convert(client.utf8String, client.p1);
    ASSERT_TRUE(wire.has_value());
    const auto announced = client.get(client.p1);
    ASSERT_TRUE(announced.has_value());
    ASSERT_EQ(announced->type, client.incr);
    // The next piece: the property deleted, then written anew by the holder.
    const auto nextPiece = [&]() -> std::optional<std::string> {
      xcb_delete_property(client.connection(), client.window, client.p1);
      for (;;) {
        const auto e = client.await<xcb_property_notify_event_t>(XCB_PROPERTY_NOTIFY);
        if (!e) return std::nullopt;
        if (e->atom == client.p1 && e->state == XCB_PROPERTY_NEW_VALUE) return text(client.get(client.p1));
      }
    };
    std::optional<std::string> piece = nextPiece();
    ASSERT_TRUE(piece && !piece->empty());
    std::size_t got = piece->size();
    if (c.copyBeforeTheEnd) takeClipboard();
    holder.closeChannel();
    if (c.manager) {
      const auto save = client.await<xcb_selection_request_event_t>(XCB_SELECTION_REQUEST);
      ASSERT_TRUE(save.has_value());
      ASSERT_EQ(save->target, client.saveTargets);
      xcb_selection_notify_event_t notify{};
      notify.response_type = XCB_SELECTION_NOTIFY;
      notify.time = save->time;
      notify.requestor = save->requestor;
      notify.selection = client.manager;
      notify.target = client.saveTargets;
      notify.property = save->property;
      client.sendTo(save->requestor, notify);
      takeClipboard();  // as a manager does once it has the text
    }
    if (c.copyAfterTheEnd) takeClipboard();
    while ((piece = nextPiece()) && !piece->empty()) got += piece->size();
    ASSERT_TRUE(piece.has_value()) << "the paste stopped at " << got << " bytes";
    std::uint32_t size;
    std::memcpy(&size, announced->bytes.data(), sizeof size);
    EXPECT_EQ(got, size);
    client.remove(client.p1);
    EXPECT_TRUE(holder.ends());
    if (c.manager) {
      xcb_set_selection_owner(client.connection(), XCB_WINDOW_NONE, client.manager, XCB_CURRENT_TIME);
      client.sync();
    }
  }
}

// A requestor that starts transfers and never takes a piece cannot keep a
// paste out: beyond the bound the transfer idle longest is dropped.
TEST_F(HolderTest, IncrTransfersInProgressAreBoundedByDroppingTheIdlest) {
  OwnHolder holder;
  ASSERT_EQ(holder.request(1, std::u16string(300000, u'a'), Clock::now() + std::chrono::seconds(3)),
            kReplyDone);
  constexpr int kBoundOfTransfers = 64;
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (int i = 0; i <= kBoundOfTransfers; ++i) {
    const std::string name = "_TEST_INCR_" + std::to_string(i);
    cookies.push_back(
        xcb_intern_atom(client.connection(), 0, static_cast<std::uint16_t>(name.size()), name.c_str()));
  }
  std::vector<xcb_atom_t> properties;
  for (int i = 0; i <= kBoundOfTransfers; ++i) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(client.connection(), cookies[i], nullptr);
    ASSERT_NE(r, nullptr);
    properties.push_back(r->atom);
    std::free(r);
    const auto wire = client.convert(client.utf8String, properties.back());
    ASSERT_TRUE(wire.has_value());
    EXPECT_EQ(RawClient::notifiedProperty(*wire), properties.back()) << "transfer " << i;
    const auto announced = client.get(properties.back());
    EXPECT_EQ(announced ? announced->type : xcb_atom_t{XCB_ATOM_NONE}, client.incr) << "transfer " << i;
  }
  // Taking the announcements: the newest transfer goes on, the first (the idlest) was dropped.
  client.remove(properties.front());
  client.remove(properties.back());
  ASSERT_TRUE(client.ownerCaughtUp());
  const auto piece = client.get(properties.back());
  EXPECT_EQ(piece ? piece->type : xcb_atom_t{XCB_ATOM_NONE}, client.utf8String);
  EXPECT_EQ(client.get(properties.front()), std::nullopt);
  EXPECT_TRUE(holder.running());
}

}  // namespace
}  // namespace tamsel::x11

int main(int argc, char** argv) {
  std::unique_ptr<tamsel::x11::X11Clipboard> clipboard = tamsel::x11::X11Clipboard::start();
  tamsel::x11::theClipboard = clipboard.get();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
