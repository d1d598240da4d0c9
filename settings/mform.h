#pragma once

// The settings window: the stored text in a one-line box, saved on request.
// Ending never saves.

#include "forms/form.h"
#include "forms/platform.h"

namespace tamsel::settings {

inline constexpr int kText1MaxLength = 50;  // UTF-16 units, as the Windows text box counts
inline const Text kDefaultText = u"Tamsel";

// MForm with its controls, menus and handlers bound to `services`.
forms::FormDesc MForm(SettingsServices& services);

void Form_Load(SettingsServices& services);
void Command1_Click(SettingsServices& services);
void Command2_Click(SettingsServices& services);
void mnuFileSetti_Click(SettingsServices& services);
void mnuFileEnd_Click(SettingsServices& services);
void mnuHelpView_Click(SettingsServices& services);
void mnuHelpVer_Click(SettingsServices& services);

}  // namespace tamsel::settings
