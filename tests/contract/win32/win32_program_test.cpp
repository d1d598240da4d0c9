// The Win32 program facts in the Japanese locale the tests run in (code page 932).

#include <gtest/gtest.h>

#include <windows.h>

#include "forms/failure.h"
#include "platform/win32/win32_program.h"

namespace tamsel::win32 {
namespace {

TEST(Win32Program, StartupFolderIsTheProgramFileFolderWithoutAClosingBackslash) {
  Win32Program program;
  const Text folder = program.startupFolder();
  wchar_t path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  const Text file(path, path + wcslen(path));
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(file.substr(0, folder.size() + 1), folder + u"\\");
  EXPECT_EQ(file.find(u'\\', folder.size() + 1), Text::npos) << "not the program file's own folder";
  if (folder.size() > 3) {
    EXPECT_NE(folder.back(), u'\\');
  }
}

TEST(Win32Program, SystemCodePageTakesJapaneseAndRefusesWhatItLacks) {
  ASSERT_EQ(GetACP(), 932u) << "the tests run in the Japanese locale";
  Win32Program program;
  EXPECT_EQ(program.toSystemCodePage(u"C:\\\\Tamsel.hlp"), "C:\\\\Tamsel.hlp");
  EXPECT_EQ(program.toSystemCodePage(u"Z:\\日本\\Tamsel.hlp"), "Z:\\\x93\xfa\x96\x7b\\Tamsel.hlp");
  // ¥ and 〜 have best-fit stand-ins (a backslash, ～) that would name another path.
  for (const Text& lacking : {Text{u"C:\\한국\\Tamsel.hlp"}, Text{u"C:\\é\\Tamsel.hlp"}, Text{u"C:\\\xD800x"},
                              Text{u"C:\\¥\\Tamsel.hlp"}, Text{u"C:\\〜\\Tamsel.hlp"}}) {
    try {
      program.toSystemCodePage(lacking);
      ADD_FAILURE() << "converted a path code page 932 cannot write";
    } catch (const PlatformError& failure) {
      EXPECT_NE(std::string(failure.what()).find("system code page (932)"), std::string::npos) << failure.what();
    }
  }
}

}  // namespace
}  // namespace tamsel::win32
