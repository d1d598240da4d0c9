#include "settings/about.h"

#include <string>

namespace tamsel::settings {

namespace {

forms::ControlDesc label(std::string name, forms::TwipRect rect, Text caption, forms::Align align) {
  forms::ControlDesc desc;
  desc.name = std::move(name);
  desc.kind = forms::ControlKind::Label;
  desc.rect = rect;
  desc.caption = std::move(caption);
  desc.transparent = true;
  desc.align = align;
  return desc;
}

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

  forms::ControlDesc image1;
  image1.name = "Image1";
  image1.kind = forms::ControlKind::Image;
  image1.rect = {120, 240, 480, 480};
  image1.picture = "tamsel";  // the settings window's paper clip, 32 x 32

  forms::ControlDesc label1 = label("Label1", {600, 240, 1575, 330}, u"Tamsel", forms::Align::Center);
  label1.font = forms::Font{u"ＭＳ Ｐゴシック", 12.75, 700, forms::kJapaneseCharset};

  forms::ControlDesc command1;
  command1.name = "Command1";
  command1.kind = forms::ControlKind::Button;
  command1.rect = {1320, 1950, 855, 280};
  command1.caption = u"閉じる";
  command1.tabIndex = 0;
  command1.isDefault = true;

  form.controls = {
      image1,
      label1,
      label("Ver", {600, 600, 1575, 210}, u"", forms::Align::Center),
      // The two notices, between the version and the button; each wraps within its box.
      label("Label2", {120, 960, 2280, 420}, u"Copyright (C) ViruZiva. All rights reserved.", forms::Align::Left),
      label("Label3", {120, 1440, 2280, 420}, u"無償でお使いいただけます。ただし無保証です。", forms::Align::Left),
      command1,
  };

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

void Form_Load(SettingsServices& services) {
  services.windows.setCaption(kAboutForm, "Ver", versionCaption(services.program.version()));
}

void Command1_Click(SettingsServices& services) { services.windows.unload(kAboutForm); }

}  // namespace about

}  // namespace tamsel::settings
