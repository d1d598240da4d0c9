/*
 * Describes a small fixed dialog as plain data and supplies the two handlers behind it. frmAbout()
 * fills in a FormDesc and binds its Load and Click events to functions that take the services;
 * nothing is shown until a caller loads the result. The version label starts empty and is filled
 * at Load, so handlers and controls meet only through their names.
 */
#include "settings/about.h"

#include <string>

namespace tamsel::settings {

namespace {

// Digits are ASCII, so each char widens to one UTF-16 unit unchanged; there is no padding, so 7
// gives "7".
Text decimal(std::uint16_t number) {
  const std::string digits = std::to_string(number);
  return Text(digits.begin(), digits.end());
}

}  // namespace

forms::FormDesc frmAbout(SettingsServices& services) {
  forms::FormDesc form;
  form.name = kAboutForm;
  form.caption = u"About";
  form.clientWidth = 2520;
  form.clientHeight = 2385;
  form.border = forms::Border::FixedDialog;
  form.controlBox = true;
  form.minButton = false;
  form.maxButton = false;
  form.showInTaskbar = false;
  form.centred = true;
  form.icon = "about";

  // 480 units for 32 pixels is 15 units to a pixel, so the 2520 by 2385 client area is 168 by 159
  // pixels.
  forms::ControlDesc image1 = forms::control("Image1", forms::ControlKind::Image, {120, 240, 480, 480});
  image1.picture = "tamsel";  // the settings window's paper clip, 32 x 32

  forms::ControlDesc label1 = forms::label("Label1", {600, 240, 1575, 330}, u"Tamsel");
  label1.align = forms::Align::Center;
  label1.font = forms::Font{u"ＭＳ Ｐゴシック", 12.75, 700, forms::kJapaneseCharset};
  forms::ControlDesc ver = forms::label("Ver", {600, 600, 1575, 210}, u"");
  ver.align = forms::Align::Center;

  forms::ControlDesc command1 = forms::button("Command1", {1320, 1950, 855, 280}, u"閉じる", 0);
  command1.isDefault = true;

  form.controls = {
      image1,
      label1,
      ver,
      // The two notices, between the version and the button; each wraps within its box.
      forms::label("Label2", {120, 960, 2280, 420}, u"Copyright (C) ViruZiva. All rights reserved."),
      forms::label("Label3", {120, 1440, 2280, 420}, u"無償でお使いいただけます。ただし無保証です。"),
      command1,
  };
  // Every label shows the window's background through.
  for (forms::ControlDesc& control : form.controls)
    if (control.kind == forms::ControlKind::Label) control.transparent = true;

  // The binding keeps a reference to `services`, which must outlive the form; the event arguments
  // are dropped because no handler here needs them.
  auto bind = [&services](std::string source, forms::EventKind kind, void (*handler)(SettingsServices&)) {
    return forms::Binding{std::move(source), kind, [&services, handler](const forms::EventArgs&) { handler(services); }};
  };
  form.bindings = {
      bind(kAboutForm, forms::EventKind::Load, about::Form_Load),
      bind("Command1", forms::EventKind::Click, about::Command1_Click),
  };
  return form;
}

Text versionCaption(const ProgramVersion& version) {
  return u"Ver " + decimal(version.major) + u"." + decimal(version.minor) + u"." + decimal(version.revision);
}

namespace about {

// "Ver" must stay the name of the label made in frmAbout(), since the caption is set by name.
void Form_Load(SettingsServices& services) {
  services.windows.setCaption(kAboutForm, "Ver", versionCaption(services.program.version()));
}

void Command1_Click(SettingsServices& services) { services.windows.unload(kAboutForm); }

}  // namespace about

}  // namespace tamsel::settings
