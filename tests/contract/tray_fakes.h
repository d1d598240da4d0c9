#pragma once

// The fakes the tray's Form1 is described against, for the builder tests that
// build the program's own windows.

#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "tray/form1.h"

namespace tamsel::contract {

struct TrayFakes {
  fake::FakeSettingsStore store;
  fake::FakeClipboard clipboard;
  fake::FakeWindowSystem windows;
  fake::CallLog calls;
  fake::FakeWindowOperations operations{calls};
  fake::FakeNotifyIcon icon{calls};
  fake::FakeSingleInstance instance{calls};
  fake::FakeSounds sounds{calls};
  fake::FakeScreen screen{calls};
  tray::Services services{store, clipboard, windows, operations, icon, instance, sounds, screen};
};

}  // namespace tamsel::contract
