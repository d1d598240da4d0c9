/*
 * Turns the executable's own location into a local help URL and opens it, reporting failure at
 * either end as a PlatformError.
 */
#include "platform/qt/qt_program.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#include "forms/failure.h"

namespace tamsel::qt {

void QtHelp::showContents(std::uint32_t) {
  const QString folder = QCoreApplication::applicationDirPath();
  if (folder.isEmpty()) throw PlatformError("Qt: cannot tell the program's folder");
  // The ".." is resolved as text, without touching the disk: "/usr/bin" gives
  // "/usr/share/doc/tamsel/index.html".
  const QString page = QDir::cleanPath(folder + QStringLiteral("/../share/doc/tamsel/index.html"));
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
    throw PlatformError("Qt: the desktop's opener (xdg-open) could not be started for " + page.toStdString());
}

}  // namespace tamsel::qt
