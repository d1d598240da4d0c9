#include <exception>

#include "forms/platform.h"

namespace tamsel::forms {

void dispatch(WindowSystem& windows, const Handler& handler, const EventArgs& args) {
  try {
    handler(args);
  } catch (const std::exception& failure) {
    windows.reportFailureAndEnd(failure.what());
  } catch (...) {
    windows.reportFailureAndEnd("unexpected failure");
  }
}

}  // namespace tamsel::forms
