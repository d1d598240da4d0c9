#pragma once

#include <string>

namespace tamsel::qt {

// The folder an XDG base-directory variable (XDG_CONFIG_HOME, XDG_RUNTIME_DIR ...)
// names when it is an absolute path, else `fallback`. The base-directory rules
// make a relative path invalid, to be ignored: taken as it is, it would name
// another folder for each folder a program is started from.
std::string xdgFolder(const char* variable, const std::string& fallback);

}  // namespace tamsel::qt
