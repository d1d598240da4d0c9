#pragma once

#include <QString>

#include "forms/text.h"

namespace tamsel::qt {

// Both are UTF-16: the units pass unchanged.
QString toQString(const Text& text);
Text fromQString(const QString& text);

}  // namespace tamsel::qt
