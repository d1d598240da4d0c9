/*
 * Looks up a folder setting in the environment.
 */
#include "platform/qt/qt_xdg.h"

#include <cstdlib>

namespace tamsel::qt {

std::string xdgFolder(const char* variable, const std::string& fallback) {
  const char* value = std::getenv(variable);
  // Null is tested before indexing; empty falls back too.
  return value && value[0] == '/' ? std::string(value) : fallback;
}

}  // namespace tamsel::qt
