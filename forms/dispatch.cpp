/*
 * Routes failures from handlers and from start-up through one pair of catch clauses into the
 * window system's report.
 */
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

int runStartup(WindowSystem& windows, const std::function<FormDesc()>& startup) {
  // Remains 0 if start-up throws and the report returns.
  int status = 0;
  dispatch(windows, [&](const EventArgs&) { status = windows.run(startup()); });
  return status;
}

}  // namespace tamsel::forms
