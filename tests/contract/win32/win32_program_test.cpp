// The Win32 program facts in the Japanese locale the tests run in (code page 932).

#include "platform/win32/win32_program.h"

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>
#include <vector>

#include "forms/failure.h"
#include "platform/win32/win32_bind.h"
#include "platform/win32/win32_help.h"

namespace tamsel::win32 {
namespace {

TEST(Win32Program, StartupFolderIsTheProgramFileFolderWithoutAClosingBackslash) {
  Win32Program program;
  // For a program at C:\A\t.exe the expected folder is C:\A: adding one backslash must give the
  // first five characters of the module path.
  const Text folder = program.startupFolder();
  wchar_t path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  // Text holds 16-bit units like wchar_t on Windows, so the path is copied unit by unit with no
  // conversion.
  const Text file(path, path + wcslen(path));
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(file.substr(0, folder.size() + 1), folder + u"\\");
  // The search starts just past the separator, so a backslash found there means the folder is only
  // an ancestor of the program's own.
  EXPECT_EQ(file.find(u'\\', folder.size() + 1), Text::npos) << "not the program file's own folder";
  if (folder.size() > 3) {
    EXPECT_NE(folder.back(), u'\\');
  }
}

TEST(Win32Program, SystemCodePageTakesJapaneseAndRefusesWhatItLacks) {
  // The bytes and refusals below hold only for code page 932, so any other locale ends the test
  // here.
  ASSERT_EQ(GetACP(), 932u) << "the tests run in the Japanese locale";
  Win32Program program;
  EXPECT_EQ(program.toSystemCodePage(u"C:\\\\Tamsel.hlp"), "C:\\\\Tamsel.hlp");
  // Each of the two kanji becomes two bytes, 93 FA and 96 7B, while the ASCII around them stays
  // one byte each.
  EXPECT_EQ(program.toSystemCodePage(u"Z:\\日本\\Tamsel.hlp"), "Z:\\\x93\xfa\x96\x7b\\Tamsel.hlp");
  // ¥ and 〜 have best-fit stand-ins (a backslash, ～) that would name another path.
  for (const Text& lacking : {Text{u"C:\\한국\\Tamsel.hlp"}, Text{u"C:\\é\\Tamsel.hlp"}, Text{u"C:\\\xD800x"},
                              Text{u"C:\\¥\\Tamsel.hlp"}, Text{u"C:\\〜\\Tamsel.hlp"}}) {
    // The message is checked as well as the type, hence the try block. ADD_FAILURE does not stop
    // the test, so the remaining paths are still tried. The third path holds half a surrogate
    // pair, which is no character at all.
    try {
      program.toSystemCodePage(lacking);
      ADD_FAILURE() << "converted a path code page 932 cannot write";
    } catch (const PlatformError& failure) {
      EXPECT_NE(std::string(failure.what()).find("system code page (932)"), std::string::npos)
          << failure.what();
    }
  }
}

// The help's steps, each piece of the system stood in for: what is asked of it, in order, and what
// a failing piece leaves undone.
struct HelpSteps {
  bool newWindows = false;
  Text folder = u"C:\\Program Files\\Tamsel";
  // An empty string lets its piece succeed; any other text becomes the message of the
  // PlatformError it throws. Both viewers share viewerFailure.
  std::string folderFailure, codePageFailure, viewerFailure;
  std::vector<std::string> calls;

  // The pieces capture this and read the fields when they are called, so a test may set fields
  // until then, and the HelpSteps must outlive the Win32Help. The fail helper is local to this
  // function and is therefore captured by copy.
  Win32Help help() {
    auto fail = [](const std::string& why) {
      if (!why.empty()) throw PlatformError(why);
    };
    // The Windows version question is answered without being recorded, so the expected lists say
    // nothing of when it is asked.
    return Win32Help(Win32Help::System{[this] { return newWindows; },
                                       [this, fail] {
                                         // Each piece records its call before it can throw, so a
                                         // failing piece is still the last entry in calls.
                                         calls.push_back("folder");
                                         fail(folderFailure);
                                         return folder;
                                       },
                                       [this, fail](const Text& path) {
                                         // Narrowing unit by unit keeps the text intact only for
                                         // ASCII, so the folders used with these steps must stay
                                         // ASCII.
                                         calls.push_back("codepage " + std::string(path.begin(), path.end()));
                                         fail(codePageFailure);
                                         return std::string(path.begin(), path.end());
                                       },
                                       [this, fail](std::uint32_t window, const std::string& file) {
                                         calls.push_back("WinHelpA " + std::to_string(window) + " " + file);
                                         fail(viewerFailure);
                                       },
                                       [this, fail](std::uint32_t window, const Text& path) {
                                         calls.push_back("page " + std::to_string(window) + " " +
                                                         std::string(path.begin(), path.end()));
                                         fail(viewerFailure);
                                       }});
  }
};

TEST(Win32Bind, AFunctionTheLibraryLacksIsAFailureAndLeavesTheLibraryUnloaded) {
  // A library nothing here loads: each failed try must not keep it loaded.
  ASSERT_EQ(GetModuleHandleW(L"cabinet.dll"), nullptr);
  EXPECT_THROW(bindByName(L"cabinet.dll", "NoSuchFunction"), PlatformError);
  // GetModuleHandleW neither loads a library nor adds a reference, so null shows that the failed
  // lookup gave back its load.
  EXPECT_EQ(GetModuleHandleW(L"cabinet.dll"), nullptr);
  // Here the load itself fails, before any function can be looked up.
  EXPECT_THROW(bindByName(L"no-such-library.dll", "Anything"), PlatformError);
  EXPECT_NE(bindByName(L"kernel32.dll", "GetTickCount"), nullptr);
}

TEST(Win32Help, OlderWindowsJoinTheFolderPlainlyAndAskWinHelpForTheContents) {
  struct Case {
    Text folder;
    std::vector<std::string> calls;
  };
  for (const Case& c :
       {Case{u"C:\\Program Files\\Tamsel",
             {"folder", "codepage C:\\Program Files\\Tamsel\\Tamsel.hlp",
              "WinHelpA 7 C:\\Program Files\\Tamsel\\Tamsel.hlp"}},
        Case{u"C:\\", {"folder", "codepage C:\\\\Tamsel.hlp", "WinHelpA 7 C:\\\\Tamsel.hlp"}}}) {
    HelpSteps steps;
    steps.folder = c.folder;
    // The 7 is an arbitrary window number that must reach the viewer unchanged.
    steps.help().showContents(7);
    // Comparing the whole list checks the order and also that no further piece was called.
    EXPECT_EQ(steps.calls, c.calls);
  }
}

TEST(Win32Help, Windows10AndLaterOpenThePageBesideTheProgram) {
  HelpSteps steps;
  steps.newWindows = true;
  steps.folder = u"C:\\";
  steps.help().showContents(7);
  // The page path goes to the viewer as Text, so no code page step may appear. The root folder
  // again gives a doubled backslash.
  EXPECT_EQ(steps.calls, (std::vector<std::string>{"folder", "page 7 C:\\\\Tamsel.html"}));
}

TEST(Win32Help, AFailingPieceIsTheHelpsFailureAndSkipsWhatFollows) {
  struct Case {
    const char* what;
    bool newWindows;
    // A pointer to member picks which piece fails in this case.
    std::string HelpSteps::*failure;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"no folder", false, &HelpSteps::folderFailure, {"folder"}},
      {"no folder, new Windows", true, &HelpSteps::folderFailure, {"folder"}},
      {"outside the code page",
       false,
       &HelpSteps::codePageFailure,
       {"folder", "codepage C:\\Program Files\\Tamsel\\Tamsel.hlp"}},
      {"WinHelpA not bound",
       false,
       &HelpSteps::viewerFailure,
       {"folder", "codepage C:\\Program Files\\Tamsel\\Tamsel.hlp",
        "WinHelpA 7 C:\\Program Files\\Tamsel\\Tamsel.hlp"}},
      {"no program opens the page",
       true,
       &HelpSteps::viewerFailure,
       {"folder", "page 7 C:\\Program Files\\Tamsel\\Tamsel.html"}},
  };
  for (const Case& c : cases) {
    HelpSteps steps;
    steps.newWindows = c.newWindows;
    // The case's description doubles as the failure message, so it must not be empty or nothing
    // would throw.
    steps.*c.failure = c.what;
    try {
      steps.help().showContents(7);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const PlatformError& failure) {
      // The piece's message must come through showContents unaltered.
      EXPECT_EQ(std::string(failure.what()), c.what);
    }
    EXPECT_EQ(steps.calls, c.calls) << c.what;
  }
}

// What the warning box says of a page that cannot be opened: never a success, never another
// error that happens to share the old code's number (28 is also "the printer is out of paper").
TEST(Win32Help, AShellExecuteFailureIsTheSystemErrorItStandsFor) {
  struct Case {
    // ShellExecute reports failure as a value of 32 or less in its returned handle, here taken as
    // an integer.
    std::intptr_t result;
    unsigned long lastError, error;
  };
  // With a last error of 0 the answer has to come from the result alone. SE_ERR_DLLNOTFOUND is 32,
  // which read directly as a system error would be ERROR_SHARING_VIOLATION, so it must be
  // translated to ERROR_DLL_NOT_FOUND. Several results share one error: the three DDE codes all
  // give ERROR_DDE_FAIL, and both 0 and SE_ERR_OOM mean too little memory.
  for (const Case& c :
       {Case{SE_ERR_FNF, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        Case{SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION, ERROR_NO_ASSOCIATION},
        Case{SE_ERR_FNF, 0, ERROR_FILE_NOT_FOUND}, Case{SE_ERR_PNF, 0, ERROR_PATH_NOT_FOUND},
        Case{SE_ERR_NOASSOC, 0, ERROR_NO_ASSOCIATION}, Case{SE_ERR_ASSOCINCOMPLETE, 0, ERROR_NO_ASSOCIATION},
        Case{SE_ERR_ACCESSDENIED, 0, ERROR_ACCESS_DENIED}, Case{SE_ERR_SHARE, 0, ERROR_SHARING_VIOLATION},
        Case{SE_ERR_DLLNOTFOUND, 0, ERROR_DLL_NOT_FOUND}, Case{0, 0, ERROR_NOT_ENOUGH_MEMORY},
        Case{SE_ERR_OOM, 0, ERROR_NOT_ENOUGH_MEMORY}, Case{SE_ERR_DDETIMEOUT, 0, ERROR_DDE_FAIL},
        Case{SE_ERR_DDEFAIL, 0, ERROR_DDE_FAIL}, Case{SE_ERR_DDEBUSY, 0, ERROR_DDE_FAIL}})
    EXPECT_EQ(shellExecuteError(c.result, c.lastError), c.error) << c.result << " " << c.lastError;
}

}  // namespace
}  // namespace tamsel::win32
