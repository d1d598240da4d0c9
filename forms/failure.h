#pragma once

#include <stdexcept>
#include <string>

namespace tamsel {

// A platform operation that failed; what() is the description a user may see.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs each step in order; a step that fails is skipped without a report and
// the next one runs.
template <typename... Steps>
void resumeNext(Steps&&... steps) {
  auto attempt = [](auto&& step) noexcept {
    try {
      step();
    } catch (...) {
    }
  };
  (attempt(steps), ...);
}

}  // namespace tamsel
