#include "platform/qt/qt_program.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>
#include <QUrl>

#include "forms/failure.h"
#include "platform/qt/qt_text.h"

namespace tamsel::qt {

Text QtProgram::startupFolder() {
  const QString folder = QCoreApplication::applicationDirPath();
  if (folder.isEmpty()) throw PlatformError("Qt: cannot tell the program's folder");
  return fromQString(QDir::toNativeSeparators(folder));
}

std::string QtProgram::toSystemCodePage(const Text& text) {
  // File names are UTF-8 here; what does not fit is an unpaired surrogate.
  QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QByteArray bytes = encoder.encode(toQString(text));
  if (encoder.hasError())
    throw PlatformError("Qt: the path \"" + toQString(text).toStdString() + "\" cannot be written in UTF-8");
  return bytes.toStdString();
}

bool QtProgram::winHelp(std::uint32_t, const std::string& file, std::uint32_t command, std::uint32_t) {
  if (command != kHelpFinder) throw PlatformError("Qt: the help viewer opens only the contents (HELP_FINDER)");
  const QString path = QString::fromUtf8(file.data(), static_cast<qsizetype>(file.size()));
  const qsizetype cut = path.lastIndexOf(QLatin1Char('\\'));
  if (cut < 0) throw PlatformError("Qt: the help file " + file + " names no folder");
  const QString name = QFileInfo(path.mid(cut + 1)).completeBaseName().toLower();
  const QString page =
      QDir::cleanPath(path.left(cut) + QStringLiteral("/../share/doc/") + name + QStringLiteral("/index.html"));
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
    throw PlatformError("Qt: the desktop's opener (xdg-open) could not be started for " + page.toStdString());
  return true;
}

}  // namespace tamsel::qt
