#pragma once

// The settings window: the stored text in a one-line box, saved on request.
// Ending never saves.

#include "forms/form.h"
#include "forms/platform.h"

namespace tamsel::settings {

inline constexpr int kText1MaxLength = 50;  // UTF-16 units, as the Windows text box counts
inline const Text kDefaultText = u"Tamsel";

// MForm with its controls, menus and handlers bound to `services`.
forms::FormDesc MForm(Services& services);

void Form_Load(Services& services);
void Command1_Click(Services& services);
void Command2_Click(Services& services);
void mnuFileSetti_Click(Services& services);
void mnuFileEnd_Click(Services& services);
void mnuHelpView_Click(Services& services);
void mnuHelpVer_Click(Services& services);

}  // namespace tamsel::settings
