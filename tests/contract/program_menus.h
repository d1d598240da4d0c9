#pragma once

// The menus of the programs' own windows as a person reads them in the built
// window: each title, then its items indented by two spaces, a shortcut after
// a tab, "-" for a separator. Each builder's test reads its real menus back
// into these lines.

#include <string>
#include <vector>

#include "settings/mform.h"
#include "tray_fakes.h"

namespace tamsel::contract {

inline const std::vector<std::u16string> kSettingsMenuLines = {
    u"ファイル(&F)", u"  設定保存(&S)\tF4",     u"  -", u"  終了(&E)\tF6",
    u"ヘルプ(&H)",   u"  ヘルプの表示(&V)\tF1", u"  -", u"  バージョン(&A)\tF2"};

inline const std::vector<std::u16string> kTrayMenuLines = {u"右クリック", u"  バージョン情報...", u"  -",
                                                           u"  このソフトの終了", u"左ダブルクリック"};

// The settings and tray windows, described against fakes, each with its menu lines.
struct ProgramMenus {
  struct Case {
    const char* program;
    forms::FormDesc desc;
    std::vector<std::u16string> lines;
  };
  TrayFakes fakes;
  fake::FakeProgram program;
  fake::FakeHelp help;
  SettingsServices settingsServices{fakes.store, fakes.windows, program, help};
  tray::Form1Data trayData;
  std::vector<Case> cases() {
    return {{"tamsel MForm", settings::MForm(settingsServices), kSettingsMenuLines},
            {"tamseltray Form1", tray::Form1(fakes.services, trayData), kTrayMenuLines}};
  }
};

}  // namespace tamsel::contract
