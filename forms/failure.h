#pragma once

#include <exception>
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

// The record of the last failure of a handler under the resume-next policy:
// whether a step failed and that failure's own description.
class ErrorState {
 public:
  void clear() {
    failed_ = false;
    description_.clear();
  }
  bool failed() const { return failed_; }
  const std::string& description() const { return description_; }

  // As resumeNext, keeping the description of each step that fails.
  template <typename... Steps>
  void resumeNext(Steps&&... steps) {
    auto attempt = [this](auto&& step) noexcept {
      try {
        step();
      } catch (const std::exception& failure) {
        record(failure.what());
      } catch (...) {
        record("unexpected failure");
      }
    };
    (attempt(steps), ...);
  }

 private:
  void record(const char* description) noexcept {
    failed_ = true;
    try {
      description_ = description;
    } catch (...) {
      description_.clear();
    }
  }
  bool failed_ = false;
  std::string description_;
};

}  // namespace tamsel
