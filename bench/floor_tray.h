#pragma once

// What both tray floors do: start floor_holder beside themselves, as tamseltray starts its
// holder, and keep one icon in the system tray.

#include <spawn.h>
#include <unistd.h>

#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <climits>
#include <string>

extern char** environ;

// Starts floor_holder from the folder of this program; false when it cannot.
inline bool startFloorHolder() {
  char self[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return false;
  std::string holder(self, static_cast<std::size_t>(length));
  holder = holder.substr(0, holder.rfind('/') + 1) + "floor_holder";
  char* holderArgv[] = {holder.data(), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, holder.c_str(), nullptr, nullptr, holderArgv, environ) == 0;
}

// Shows one plain icon in the system tray and runs the application until it ends.
inline int runWithTrayIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::gray);
  QSystemTrayIcon icon{QIcon(pixmap)};
  icon.setToolTip(QStringLiteral("floor"));
  icon.show();
  return QApplication::exec();
}
