#include "platform/qt/qt_desktop.h"

#include <QtGui/qguiapplication_platform.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "forms/failure.h"
#include "forms/twips.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/qt_window_system.h"
#include "platform/qt/qt_xdg.h"

// Last: Xlib's macros (Status, None, Bool) would break the Qt headers.
// clang-format off
#include <X11/XKBlib.h>
// clang-format on

namespace tamsel::qt {

namespace {

// The icon has no window of its own for anyone to know it by; the record's
// window field only has to match between add() and remove().
constexpr std::uint32_t kIconWindow = 1;

constexpr int kLeftButtonDown = 0x201;
constexpr int kLeftDoubleClick = 0x203;
constexpr int kRightButtonDown = 0x204;
constexpr int kRightDoubleClick = 0x206;

std::string systemError(const std::string& what, int code) {
  return what + ": " + std::strerror(code);
}

bool privateFolder(const std::string& path) {
  struct stat info {};
  return !path.empty() && path[0] == '/' && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

// Creates the folder for this user alone where it is missing.
bool makePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return privateFolder(path);
}

std::string safeName(const std::string& name) {
  std::string safe;
  for (char c : name) safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
  return safe;
}

std::string hostName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "localhost";
  return safeName(host);
}

}  // namespace

std::string canonicalDisplay(const std::string& display) {
  // [protocol/][host]:number[.screen], read as libxcb reads it, which is how Qt reaches the server.
  std::string protocol;
  std::string rest = display;
  if (const auto slash = rest.rfind('/'); slash != std::string::npos) {
    protocol = rest.substr(0, slash);
    rest.erase(0, slash + 1);
  }
  const auto colon = rest.rfind(':');
  if (colon == std::string::npos) return display;
  std::string host = rest.substr(0, colon);
  // The number by strtoul into an int, as libxcb takes it: ":+0", ": 0", ":00" and ":4294967296" are ":0".
  const char* number = rest.c_str() + colon + 1;
  char* end = nullptr;
  const unsigned long value = std::strtoul(number, &end, 10);
  if (end == number) return display;
  if (*end != '\0') {
    const char* screen = end + 1;
    if (*end != '.') return display;
    std::strtoul(screen, &end, 10);
    if (end == screen || *end != '\0') return display;
  }
  // The local socket, for "unix" as the protocol or the host; otherwise TCP to the host.
  if (protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix"))) {
    host.clear();
  } else if (host.empty() || host == "unix" || host.back() == ':' ||
             !(protocol.empty() || protocol == "tcp" || protocol == "inet" || protocol == "inet6")) {
    // Nothing libxcb connects to ("host::N" is DECnet, which it does not speak).
    return display;
  }
  return host + ":" + std::to_string(static_cast<int>(value));
}

std::optional<int> ActivationDecoder::decode(Reason reason, std::chrono::milliseconds now,
                                             std::chrono::milliseconds interval) {
  switch (reason) {
    case Reason::Trigger:
      // StatusNotifierItem hosts report a double-click as two activations.
      if (lastTrigger_ && now - *lastTrigger_ <= interval) {
        lastTrigger_.reset();
        return kLeftDoubleClick;
      }
      lastTrigger_ = now;
      return kLeftButtonDown;
    case Reason::DoubleClick:
      // XEmbed trays report the first press as a Trigger before this: that one is spent.
      lastTrigger_.reset();
      return kLeftDoubleClick;
    case Reason::Context:
      return kRightButtonDown;
    // No tray protocol reports a right double-click: the middle button stands in for it.
    case Reason::Middle:
      return kRightDoubleClick;
    case Reason::Other:
      break;
  }
  return std::nullopt;
}

QtNotifyIcon::QtNotifyIcon() = default;

void QtNotifyIcon::activated(ActivationDecoder::Reason reason) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  const std::optional<int> message =
      decoder_.decode(reason, now, std::chrono::milliseconds(QApplication::doubleClickInterval()));
  // Run after this returns: a StatusNotifierItem activation is a D-Bus
  // call, and a menu opened from inside it would hold the host's reply
  // until the menu closes.
  if (message)
    QMetaObject::invokeMethod(
        qApp,
        [this, m = *message] {
          if (listener_) listener_(m);
        },
        Qt::QueuedConnection);
}

QSystemTrayIcon& QtNotifyIcon::trayIcon() {
  if (!xembed_) {
    xembed_ = std::make_unique<QSystemTrayIcon>();
    QObject::connect(xembed_.get(), &QSystemTrayIcon::activated, xembed_.get(),
                     [this](QSystemTrayIcon::ActivationReason why) {
                       using Reason = ActivationDecoder::Reason;
                       switch (why) {
                         case QSystemTrayIcon::Trigger:
                           return activated(Reason::Trigger);
                         case QSystemTrayIcon::DoubleClick:
                           return activated(Reason::DoubleClick);
                         case QSystemTrayIcon::Context:
                           return activated(Reason::Context);
                         case QSystemTrayIcon::MiddleClick:
                           return activated(Reason::Middle);
                         default:
                           return activated(Reason::Other);
                       }
                     });
  }
  return *xembed_;
}

// The XEmbed icon shows while no panel shows the item, so that a desktop with both kinds of tray
// (or one that turns XEmbed icons into items) shows one icon.
void QtNotifyIcon::updateXEmbed() {
  const bool wanted = shown_ && !(sni_ && sni_->shown());
  if (!wanted) {
    if (xembed_) xembed_->hide();
    return;
  }
  if (xembedUnavailable_) return;
  // Qt 6.4 decides at its first tray icon, for the whole process, between its own D-Bus item
  // (a host registered with a watcher then) and XEmbed; this program's item serves D-Bus hosts.
  const bool first = !xembed_;
  if (first && StatusNotifierItem::hostRegisteredNow()) return;
  QSystemTrayIcon& tray = trayIcon();
  tray.setIcon(icon_);
  tray.setToolTip(tip_);
  // Without a tray now, Qt shows the icon when one appears.
  tray.show();
  // A host came between the question and Qt's own: Qt's item is on the bus, a second one.
  if (first) {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (bus && bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(getpid()))) {
      xembed_.reset();
      xembedUnavailable_ = true;
    }
  }
}

QtNotifyIcon::~QtNotifyIcon() = default;

std::uint32_t QtNotifyIcon::windowHandle() {
  return kIconWindow;
}

std::uint32_t QtNotifyIcon::iconHandle(const std::string& resource) {
  const QIcon icon = iconResource(resource);
  if (icon.isNull()) throw PlatformError("Qt tray: no icon resource named \"" + resource + "\"");
  const auto handle = static_cast<std::uint32_t>(icons_.size() + 1);
  icons_[handle] = icon;
  return handle;
}

std::string QtNotifyIcon::toSystemCodePage(const Text& text) {
  // Qt 6 takes the local 8-bit encoding to be UTF-8 on every Unix; add() reads the tip back as it.
  return toQString(text).toUtf8().toStdString();
}

bool QtNotifyIcon::add(const NotifyIconRecord& record) {
  using namespace notify_icon;
  if (read32(record, kCbSize) != record.size() || read32(record, kWindow) != kIconWindow) return false;
  const std::uint32_t flags = read32(record, kFlags);
  if (flags & kIconFlag) {
    auto icon = icons_.find(read32(record, kIcon));
    if (icon == icons_.end()) return false;
    icon_ = icon->second;
  }
  if (flags & kTipFlag) {
    const auto* tip = reinterpret_cast<const char*>(record.data() + kTip);
    tip_ = fromUtf8Text(QByteArrayView(tip, static_cast<qsizetype>(strnlen(tip, kTipBytes))));
  }
  shown_ = record;
  if (!sni_) {
    using Call = StatusNotifierItem::Call;
    sni_ = std::make_unique<StatusNotifierItem>(
        [this](Call call) {
          activated(call == Call::Activate            ? ActivationDecoder::Reason::Trigger
                    : call == Call::SecondaryActivate ? ActivationDecoder::Reason::Middle
                                                      : ActivationDecoder::Reason::Context);
        },
        [this] { updateXEmbed(); });
  }
  sni_->show(icon_, tip_);
  updateXEmbed();
  return sni_->shown() || QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtNotifyIcon::remove(const NotifyIconRecord& record) {
  using namespace notify_icon;
  if (!shown_ || read32(*shown_, kId) != read32(record, kId) ||
      read32(*shown_, kWindow) != read32(record, kWindow))
    return false;
  shown_.reset();
  if (sni_) sni_->hide();
  if (xembed_) xembed_->hide();
  return true;
}

void QtNotifyIcon::restore() {
  if (!shown_) return;
  if (sni_) sni_->ensureListed();
  // An XEmbed icon that a tray holds has a place on the screen; one that lost it docks again.
  if (xembed_ && xembed_->isVisible() && xembed_->geometry().isEmpty() &&
      QSystemTrayIcon::isSystemTrayAvailable()) {
    xembed_->hide();
    xembed_->show();
  }
}

bool QtNotifyIcon::bringToForeground() {
  return true;
}

void QtNotifyIcon::listen(Listener listener) {
  listener_ = std::move(listener);
}

LockFileInstance::~LockFileInstance() {
  notifier_.reset();
  if (listener_ >= 0) {
    close(listener_);
    unlink(socketPath().c_str());
  }
  if (fd_ >= 0) close(fd_);
}

std::string LockFileInstance::socketPath() const {
  std::string path = lockPath();
  return path.replace(path.size() - std::strlen(".lock"), std::string::npos, ".sock");
}

// Best effort: without the socket the program runs on as before, and a later start just ends.
void LockFileInstance::listen() {
  const std::string path = socketPath();
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  // A socket left by an owner that died: the lock says that none listens on it.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    close(fd);
    return;
  }
  listener_ = fd;
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { answer(); });
}

void LockFileInstance::answer() {
  int peer = -1;
  while ((peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0 || errno == EINTR) {
    if (peer < 0) continue;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The folder is the user's alone; the peer's own uid is the check that does not rest on it.
    const bool sameUser = getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
                          length == sizeof credentials && credentials.uid == getuid();
    if (sameUser && asked_) {
      asked_();
      const char done = '1';
      (void)!send(peer, &done, 1, MSG_NOSIGNAL);
    }
    close(peer);
  }
}

void LockFileInstance::askOwner() const {
  const std::string path = socketPath();
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A connect waits while the owner's queue is full (an owner that hangs takes none): not for ever.
  const timeval bound{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // An owner still starting has no socket yet: it shows its icon anyway.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == getuid()) {
    // Until the owner has acted on it, within a bound: a busy owner is not waited for long.
    pollfd reply{fd, POLLIN, 0};
    char done = 0;
    if (poll(&reply, 1, 3000) == 1) (void)!read(fd, &done, 1);
  }
  close(fd);
}

std::string LockFileInstance::lockPath() const {
  std::string folder = xdgFolder("XDG_RUNTIME_DIR", "");
  if (folder.empty() || !privateFolder(folder)) {
    // No private runtime folder: the user's own cache folder, never a shared one such as /tmp.
    const char* home = std::getenv("HOME");
    std::string base =
        xdgFolder("XDG_CACHE_HOME", home && home[0] == '/' ? std::string(home) + "/.cache" : "");
    if (base.empty() || (!privateFolder(base) && mkdir(base.c_str(), 0700) != 0 && errno != EEXIST))
      throw PlatformError("no private folder for the instance lock: XDG_RUNTIME_DIR and HOME are unset");
    folder = base + "/tamsel";
    if (!makePrivateFolder(folder))
      throw PlatformError("the instance lock's folder " + folder + " is not private");
  }
  // The host too: a home folder may be shared between machines.
  const char* display = std::getenv("DISPLAY");
  const std::string name = safeName(canonicalDisplay(display ? display : ""));
  return folder + "/" + program_ + "-" + hostName() + "-" + (name.empty() ? "none" : name) + ".lock";
}

bool LockFileInstance::anotherRuns() {
  if (fd_ >= 0) return false;
  const std::string path = lockPath();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw PlatformError(systemError("cannot open the instance lock " + path, errno));
  int result = 0;
  while ((result = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) return true;
    throw PlatformError(systemError("cannot lock " + path, error));
  }
  // Held until the process ends; a process forked afterwards would share it, so the
  // clipboard holder is forked before.
  fd_ = fd;
  if (asked_) listen();
  return false;
}

void QtSounds::play(Sound sound) {
  if (sound == Sound::Beep) {
    QApplication::beep();
    return;
  }
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) throw PlatformError("Qt sounds: not running on X11");
  // A named bell at full volume: bell daemons can give it its own sound, and
  // XKB bell notifications tell it from the plain beep.
  const Atom name = XInternAtom(display, "MajorError", False);
  if (!XkbBell(display, None, 100, name)) throw PlatformError("Qt sounds: the X server has no XKB bell");
  XFlush(display);
}

ScreenMetrics QtScreen::metrics() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) throw PlatformError("Qt: no screen");
  const auto tpp = static_cast<float>(forms::twipsPerPixel(windows_.dotsPerInch()));
  const QRect geometry = screen->geometry();
  return ScreenMetrics{static_cast<float>(geometry.width()) * tpp,
                       static_cast<float>(geometry.height()) * tpp, tpp, tpp};
}

}  // namespace tamsel::qt
