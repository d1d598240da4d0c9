// The floor of the tray benchmark: the least a Qt Widgets program does to keep
// one icon in the system tray, with a clipboard holder beside it (floor_holder),
// since a resident that stamps needs one for the text to outlive it.
// tamseltray is measured against it in the same run.

#include <spawn.h>
#include <unistd.h>

#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <climits>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  // Started first, as tamseltray starts its holder, from the folder of this program.
  char self[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  std::string holder(self, static_cast<std::size_t>(length));
  holder = holder.substr(0, holder.rfind('/') + 1) + "floor_holder";
  char* holderArgv[] = {holder.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, holder.c_str(), nullptr, nullptr, holderArgv, environ) != 0) return 1;

  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::gray);
  QSystemTrayIcon icon{QIcon(pixmap)};
  icon.setToolTip(QStringLiteral("floor"));
  icon.show();
  return application.exec();
}
