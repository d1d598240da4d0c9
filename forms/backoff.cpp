/*
 * Each granted next() spends a try and doubles the following wait; by default 16000 ms leads to
 * 30000.
 */
#include "forms/backoff.h"

#include <algorithm>

namespace tamsel {

std::optional<Backoff::Wait> Backoff::next() {
  if (done_ >= tries_) return std::nullopt;
  ++done_;
  const Wait wait = next_;
  next_ = std::min(ceiling_, next_ * 2);
  return wait;
}

void Backoff::reset() {
  done_ = 0;
  next_ = first_;
}

}  // namespace tamsel
