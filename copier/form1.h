#pragma once

// The one-shot copier: a notice that stamps the stored text five seconds after
// start and ends; "中止" ends it at once.

#include "forms/form.h"
#include "forms/platform.h"

namespace tamsel::copier {

inline constexpr int kTimer1IntervalMs = 5000;

// Form1 with its controls and both handlers bound to `services`.
forms::FormDesc Form1(Services& services);

void Timer1_Timer(Services& services);
void Command1_Click(Services& services);

}  // namespace tamsel::copier
