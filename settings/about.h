#pragma once

// The About dialog frmAbout: the program's icon, name and version and two
// notices, shown modally by the Help menu's "バージョン(&A)".

#include "forms/form.h"
#include "forms/platform.h"

namespace tamsel::settings {

inline const std::string kAboutForm = "frmAbout";

// frmAbout with its controls and handlers bound to `services`; a new one for each About command.
forms::FormDesc frmAbout(SettingsServices& services);

// "Ver 1.20.7": each number in plain decimal.
Text versionCaption(const ProgramVersion& version);

namespace about {
void Form_Load(SettingsServices& services);
void Command1_Click(SettingsServices& services);
}  // namespace about

}  // namespace tamsel::settings
