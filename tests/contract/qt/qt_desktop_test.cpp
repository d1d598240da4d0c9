// The single-instance suite on lock files, the tray's activation mapping, and
// the two sounds told apart through the X keyboard extension's bell
// notifications, as any X client sees them.

#include "platform/qt/qt_desktop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "desktop_contract.h"
#include "platform/qt/qt_window_system.h"

// Last: Xlib's macros (Status, None, Bool) would break the Qt headers.
// clang-format off
#include <X11/XKBlib.h>
// clang-format on

namespace tamsel::contract {
namespace {

using namespace std::chrono_literals;

// A private runtime folder, as a login gives one.
class LockFileEnvironment : public SingleInstanceEnvironment {
 public:
  LockFileEnvironment() {
    EXPECT_TRUE(dir_.isValid());
    chmod(dir_.path().toUtf8().constData(), 0700);
    setenv("XDG_RUNTIME_DIR", dir_.path().toUtf8().constData(), 1);
  }
  std::unique_ptr<SingleInstance> open() override {
    return std::make_unique<qt::LockFileInstance>("tamsel_contract");
  }

 private:
  QTemporaryDir dir_;
};

std::unique_ptr<SingleInstanceEnvironment> makeLockFile() {
  return std::make_unique<LockFileEnvironment>();
}

INSTANTIATE_TEST_SUITE_P(LockFile, SingleInstanceContract, ::testing::Values(&makeLockFile));
// The Qt icon needs a tray host and an event loop: the end-to-end tests drive it in trayer.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(NotifyIconContract);

struct Folders {
  QTemporaryDir runtime;
  QTemporaryDir home;
  std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  Folders() {
    setenv("HOME", home.path().toUtf8().constData(), 1);
    unsetenv("XDG_CACHE_HOME");
  }
  ~Folders() {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("HOME", savedHome.c_str(), 1);
  }
  std::string homeCache() const { return home.path().toStdString() + "/.cache/tamsel/"; }
};

TEST(LockFileInstance, PerDisplayInTheRuntimeFolder) {
  Folders folders;
  chmod(folders.runtime.path().toUtf8().constData(), 0700);
  setenv("XDG_RUNTIME_DIR", folders.runtime.path().toUtf8().constData(), 1);
  const std::string display = getenv("DISPLAY");
  qt::LockFileInstance first("tamsel_contract");
  EXPECT_EQ(first.lockPath().rfind(folders.runtime.path().toStdString() + "/", 0), 0u) << first.lockPath();
  EXPECT_FALSE(first.anotherRuns());
  // Another display of the same user is another session.
  setenv("DISPLAY", ":4242", 1);
  qt::LockFileInstance other("tamsel_contract");
  EXPECT_FALSE(other.anotherRuns());
  // The same local display by other names is the same session.
  for (const std::string& alias : {display + ".0", "unix" + display, "unix" + display + ".1"}) {
    setenv("DISPLAY", alias.c_str(), 1);
    qt::LockFileInstance sameDisplay("tamsel_contract");
    EXPECT_TRUE(sameDisplay.anotherRuns()) << alias << " is " << display;
  }
  setenv("DISPLAY", display.c_str(), 1);
}

// Runs the owner's events until the child process ends; its exit status.
int eventsUntilEnd(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A lock's owner in a private runtime folder; it hears on the Qt thread's event loop.
struct OwnerInPrivateRuntime {
  int argc = 1;
  char name[16] = "tamsel_contract";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  Folders folders;
  QByteArray runtime = folders.runtime.path().toUtf8();
  qt::LockFileInstance owner{"tamsel_contract"};
  OwnerInPrivateRuntime() {
    chmod(runtime.constData(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
  }
};

TEST(LockFileInstance, ALaterStartAsksTheOwnerAndNoOtherUserIsHeard) {
  OwnerInPrivateRuntime fixture;
  qt::LockFileInstance& owner = fixture.owner;
  const QByteArray& runtime = fixture.runtime;
  int asked = 0;
  owner.onAsked([&asked] { ++asked; });
  ASSERT_FALSE(owner.anotherRuns());

  // A later start, in a process of its own as it would be: it waits for the owner's answer.
  const pid_t later = fork();
  if (later == 0) {
    qt::LockFileInstance second("tamsel_contract");
    if (!second.anotherRuns()) _exit(1);
    second.askRunningToShowIcon();
    _exit(0);
  }
  EXPECT_EQ(eventsUntilEnd(later), 0) << "the later start finds the owner";
  EXPECT_EQ(asked, 1);

  // Another user's process, with the folder and socket opened to it as a careless chmod would.
  std::string socket = owner.lockPath();
  socket.replace(socket.size() - 5, 5, ".sock");
  chmod(runtime.constData(), 0711);
  chmod(socket.c_str(), 0777);
  const pid_t stranger = fork();
  if (stranger == 0) {
    if (setuid(65534) != 0) _exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(2);
    pollfd reply{fd, POLLIN, 0};
    char done = 0;
    // An answer, or the end of the connection without one.
    _exit(poll(&reply, 1, 10000) == 1 && read(fd, &done, 1) == 1 ? 1 : 0);
  }
  EXPECT_EQ(eventsUntilEnd(stranger), 0) << "connected, and closed without an answer";
  EXPECT_EQ(asked, 1) << "another user's request is not acted on";
}

TEST(LockFileInstance, LaterStartsEndWhileTheOwnerHearsNothing) {
  OwnerInPrivateRuntime fixture;
  qt::LockFileInstance& owner = fixture.owner;
  owner.onAsked([] {});
  ASSERT_FALSE(owner.anotherRuns());
  // A hung owner runs no events: more later starts than its socket's queue holds, each of them
  // leaving a connection nobody takes.
  std::vector<pid_t> later;
  for (int i = 0; i < 10; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      qt::LockFileInstance start("tamsel_contract");
      if (!start.anotherRuns()) _exit(1);
      start.askRunningToShowIcon();
      _exit(0);
    }
    later.push_back(child);
  }
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  int ended = 0;
  for (pid_t child : later) {
    int status = -1;
    while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
      usleep(20000);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      ++ended;
    } else {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  EXPECT_EQ(ended, 10) << "every later start ends, asked or not";
}

TEST(CanonicalDisplay, OneNameForEachDisplay) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {":0", ":0"},
      {":0.0", ":0"},
      {"unix:0", ":0"},
      {"unix:0.1", ":0"},
      {"unix/:0", ":0"},
      {":00", ":0"},
      {":10", ":10"},
      {"box:1", "box:1"},
      {"box:1.0", "box:1"},
      {"tcp/box:1", "box:1"},
      {"localhost:10.0", "localhost:10"},
      {"box::0", "box::0"},
      {"", ""},
      {"nonsense", "nonsense"},
      {":x", ":x"},
      {":", ":"},
      {":0.x", ":0.x"},
      // The number as the X library reads it.
      {":4294967296", ":0"},
      {":4294967297.0", ":1"},
      {":+0", ":0"},
      {": 0", ":0"},
      {"[::1]:0", "[::1]:0"},
      {"[::1]:0.0", "[::1]:0"},
      // No transport the X library knows.
      {"/tmp/launch-x/org.x:0", "/tmp/launch-x/org.x:0"},
      {"tcp/:0", "tcp/:0"},
      {"unix/box:0", ":0"}};
  for (const auto& [display, canonical] : cases)
    EXPECT_EQ(qt::canonicalDisplay(display), canonical) << display;
  EXPECT_NE(qt::canonicalDisplay(":1"), qt::canonicalDisplay(":10"));
  EXPECT_NE(qt::canonicalDisplay(":1"), qt::canonicalDisplay("box:1"));
}

TEST(LockFileInstance, NoSharedOrMissingRuntimeFolderFallsBackToTheUsersCache) {
  Folders folders;
  chmod(folders.runtime.path().toUtf8().constData(), 0777);  // as /tmp is: anyone could plant the lock
  // A relative path is invalid by the base-directory rules, even where it
  // names a private folder from the folder the program started in.
  const std::string started = folders.home.path().toStdString();
  ASSERT_EQ(mkdir((started + "/private").c_str(), 0700), 0);
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(started)));
  const std::string shared = folders.runtime.path().toStdString();
  for (const char* runtime : {shared.c_str(), static_cast<const char*>(nullptr), "private", "./private"}) {
    SCOPED_TRACE(runtime ? runtime : "(unset)");
    if (runtime) {
      setenv("XDG_RUNTIME_DIR", runtime, 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    qt::LockFileInstance instance("tamsel_contract");
    EXPECT_EQ(instance.lockPath().rfind(folders.homeCache(), 0), 0u) << instance.lockPath();
    EXPECT_FALSE(instance.anotherRuns());
    struct stat info {};
    ASSERT_EQ(stat(folders.homeCache().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  ASSERT_TRUE(QDir::setCurrent(previous));
}

TEST(ActivationDecoder, EachDoubleClickOnceWhateverTheHost) {
  using Reason = qt::ActivationDecoder::Reason;
  struct Step {
    Reason reason;
    int atMs;
  };
  struct Case {
    const char* host;
    std::vector<Step> steps;
    std::vector<int> messages;
  };
  for (const Case& c : {
           Case{"XEmbed double-click: Trigger, DoubleClick",
                {{Reason::Trigger, 0}, {Reason::DoubleClick, 150}},
                {0x201, 0x203}},
           Case{"StatusNotifierItem: two activations",
                {{Reason::Trigger, 0}, {Reason::Trigger, 150}},
                {0x201, 0x203}},
           Case{"two activations too far apart",
                {{Reason::Trigger, 0}, {Reason::Trigger, 401}},
                {0x201, 0x201}},
           Case{"one activation", {{Reason::Trigger, 0}}, {0x201}},
           Case{"XEmbed double-click then a click",
                {{Reason::Trigger, 0}, {Reason::DoubleClick, 100}, {Reason::Trigger, 200}},
                {0x201, 0x203, 0x201}},
           Case{
               "four activations: two double-clicks",
               {{Reason::Trigger, 0}, {Reason::Trigger, 100}, {Reason::Trigger, 200}, {Reason::Trigger, 300}},
               {0x201, 0x203, 0x201, 0x203}},
           Case{"right press, middle click", {{Reason::Context, 0}, {Reason::Middle, 10}}, {0x204, 0x206}},
           Case{"unknown", {{Reason::Other, 0}}, {}},
       }) {
    qt::ActivationDecoder decoder;
    std::vector<int> messages;
    for (const Step& step : c.steps)
      if (auto message = decoder.decode(step.reason, std::chrono::milliseconds(step.atMs), 400ms))
        messages.push_back(*message);
    EXPECT_EQ(messages, c.messages) << c.host;
  }
}

// Bell notifications as another X client receives them.
class BellListener {
 public:
  BellListener() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    ok_ = XkbQueryExtension(display_, &opcode, &event_, &error, &major, &minor) &&
          XkbSelectEvents(display_, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    XSync(display_, False);
  }
  ~BellListener() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return ok_; }
  // The names of the next `count` bells, "" for an unnamed one; bounded.
  std::vector<std::string> next(std::size_t count) {
    std::vector<std::string> names;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (names.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (!XPending(display_)) {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        poll(&fd, 1, 100);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != event_) continue;
      const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
      if (xkb.any.xkb_type != XkbBellNotify) continue;
      char* name = xkb.bell.name != None ? XGetAtomName(display_, xkb.bell.name) : nullptr;
      names.push_back(name ? name : "");
      if (name) XFree(name);
    }
    return names;
  }

 private:
  Display* display_;
  int event_ = 0;
  bool ok_ = false;
};

TEST(QtSounds, ErrorSoundIsToldApartFromTheBeep) {
  static char program[] = "tamsel_contract_qt_tests";
  qt::QtWindowSystem windows(program, QStringLiteral("test"));
  BellListener bells;
  ASSERT_TRUE(bells.ok()) << "the test display has XKB";
  qt::QtSounds sounds;
  sounds.play(Sounds::Sound::Beep);
  sounds.play(Sounds::Sound::Error);
  sounds.play(Sounds::Sound::Beep);
  EXPECT_EQ(bells.next(3), (std::vector<std::string>{"", "MajorError", ""}));

  // The screen the same way the window builder measures it.
  const ScreenMetrics metrics = qt::QtScreen(windows).metrics();
  EXPECT_EQ(metrics.twipsPerPixelX, 15.0f) << "the test display is at 96 DPI";
  EXPECT_GT(metrics.width, 0.0f);
}

}  // namespace
}  // namespace tamsel::contract
