#include "platform/qt/qt_text.h"

#include <QStringDecoder>

namespace tamsel::qt {

QString toQString(const Text& text) {
  // Not QString::fromUtf16, which takes a leading U+FEFF or U+FFFE for a
  // byte-order mark: it drops the one and byte-swaps the whole text after the other.
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

Text fromQString(const QString& text) {
  return Text(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

QString fromUtf8Text(QByteArrayView bytes) {
  // Stateless: a sequence cut off at the end is a bad one (U+FFFD), as one in
  // the middle is, not the start of one a next call would finish.
  QStringDecoder decoder(QStringConverter::Utf8,
                         QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
  return decoder(bytes);
}

}  // namespace tamsel::qt
