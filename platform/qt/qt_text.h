#pragma once

#include <QByteArrayView>
#include <QString>

#include "forms/text.h"

namespace tamsel::qt {

// Both are UTF-16: the units pass unchanged.
QString toQString(const Text& text);
Text fromQString(const QString& text);

// UTF-8 bytes as text, a leading U+FEFF kept as the character it is (QString::fromUtf8 drops it),
// and each bad sequence, one cut off at the end too, a U+FFFD.
QString fromUtf8Text(QByteArrayView bytes);

}  // namespace tamsel::qt
