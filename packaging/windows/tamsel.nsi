; The Tamsel installer: per user, without administrator rights. Built by
; packaging/windows/CMakeLists.txt (makensis -INPUTCHARSET UTF8), which defines
; VERSION (1.20.7), VERSION_TEXT (1.20.0007), VERSION_QUAD (1.20.0.7),
; BIN (the folder of the built programs and help), ICON and OUTFILE.

Unicode true
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Tamsel"
!define MAKER "ViruZiva"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tamsel"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SHORTCUTS "$SMPROGRAMS\Tamsel"
!define SHORTCUT_TAMSEL "Tamsel 設定.lnk"
!define SHORTCUT_TRAY "Tamsel トレイ常駐.lnk"
!define SHORTCUT_COPY "Tamsel クリップボードへコピー.lnk"
; Named for Tamsel: the folder may be shared, and a generic name another program's.
!define UNINSTALLER "tamsel-uninstall.exe"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; The user's own programs folder, as per-user installs of Windows use.
InstallDir "$LOCALAPPDATA\Programs\Tamsel"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION_TEXT}"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "CompanyName" "${MAKER}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "LegalCopyright" "${MAKER}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileDescription" "Tamsel セットアップ"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileVersion" "${VERSION_TEXT}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductVersion" "${VERSION_TEXT}"

Var residentWasRunning
; The files that could not be written or removed, one a line, for the message.
Var failed
; The folder of an installation elsewhere, which an install moves from.
Var earlier
; 1 when the install made its folder.
Var made

; A running tray resident keeps its file in use. It is asked to end as its
; window's close box would end it (it takes its icon away itself), with a
; bounded wait. Only the resident of the program file $R0 is asked: one
; running from another folder (a portable copy) is another installation's.
; $0 is then 1 when one was running.
!macro EndResident prefix
; $2: the window of the resident whose process runs $R0, or 0.
Function ${prefix}ResidentWindow
  StrCpy $2 0
  StrCpy $6 $R0
  Call ${prefix}LongPath
  ${Do}
    FindWindow $2 "TamselForm" "ViruZiva Sample" 0 $2
    ${If} $2 == 0
      ${Break}
    ${EndIf}
    StrCpy $3 0
    StrCpy $5 ""
    System::Call 'user32::GetWindowThreadProcessId(p r2, *i .r3)'
    ; PROCESS_QUERY_LIMITED_INFORMATION
    System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r3) p .r4'
    ${If} $4 <> 0
      System::Call 'kernel32::QueryFullProcessImageNameW(p r4, i 0, w .r5, *i ${NSIS_MAX_STRLEN})'
      System::Call 'kernel32::CloseHandle(p r4)'
    ${EndIf}
    ; A start through a short (8.3) path reports that path: both are
    ; compared in their long form (== ignores case, as the file system does).
    ${If} $5 != ""
      Push $6
      StrCpy $6 $5
      Call ${prefix}LongPath
      StrCpy $5 $6
      Pop $6
    ${EndIf}
    ${If} $5 != ""
    ${AndIf} $5 == $6
      ${Break}
    ${EndIf}
  ${Loop}
FunctionEnd

; $6 in its long form, or as it was when it has none (no such file).
Function ${prefix}LongPath
  Push $7
  Push $8
  System::Call 'kernel32::GetLongPathNameW(w r6, w .r7, i ${NSIS_MAX_STRLEN}) i .r8'
  ${If} $8 <> 0
  ${AndIf} $8 < ${NSIS_MAX_STRLEN}
    StrCpy $6 $7
  ${EndIf}
  Pop $8
  Pop $7
FunctionEnd

Function ${prefix}EndResident
  StrCpy $0 0
  StrCpy $1 0
  ${Do}
    Call ${prefix}ResidentWindow
    ${If} $2 == 0
    ${OrIf} $1 >= 50
      ${Break}
    ${EndIf}
    StrCpy $0 1
    SendMessage $2 ${WM_CLOSE} 0 0 /TIMEOUT=1000
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro EndResident ""
!insertmacro EndResident "un."

; Deletes a file that a process that is just ending may still hold, trying for
; a bounded time; the error flag is set when it is still there.
!macro DeleteWhenFree file
  StrCpy $1 0
  ${Do}
    ClearErrors
    Delete "${file}"
    ${IfNot} ${Errors}
    ${OrIf} $1 >= 50
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
  ; The test above cleared the flag (IfErrors does): it is set again from the file.
  ClearErrors
  ${If} ${FileExists} "${file}"
    SetErrors
  ${EndIf}
!macroend

; A program in use cannot be replaced or deleted. Silent, NSIS would skip
; such a file and report success, so each one is checked.
!macro InstallFile name
  ClearErrors
  File "${BIN}/${name}"
  ${If} ${Errors}
    StrCpy $failed "$failed$\r$\n${name}"
  ${EndIf}
!macroend

; Replaces a file that a process that is just ending may still hold, trying
; for as long as DeleteWhenFree does; listed in $failed when it stays in use.
!macro InstallWhenFree name
  StrCpy $1 0
  ; Skipped without asking when in use (the error flag tells), so that it can be tried again.
  SetOverwrite try
  ${Do}
    ClearErrors
    File "${BIN}/${name}"
    ${IfNot} ${Errors}
      StrCpy $1 "written"
      ${Break}
    ${EndIf}
    ${If} $1 >= 50
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
  SetOverwrite on
  ${If} $1 != "written"
    StrCpy $failed "$failed$\r$\n${name}"
  ${EndIf}
!macroend

!macro RemoveFile name
  ClearErrors
  Delete "$INSTDIR\${name}"
  ${If} ${Errors}
    StrCpy $failed "$failed$\r$\n${name}"
  ${EndIf}
!macroend

; Tamsel goes into a folder of its own, so that it neither overwrites nor
; later deletes what another program keeps in a chosen folder: unless the
; folder is empty, holds a Tamsel installation or is named Tamsel already,
; a Tamsel folder is made in it.
Function OwnFolder
  ${DirState} "$INSTDIR" $0
  StrCpy $1 "$INSTDIR" "" -7
  ${If} $0 == 1
  ${AndIfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
  ${AndIf} $1 != "\Tamsel"
    StrCpy $1 "$INSTDIR" "" -1
    ${If} $1 == "\"
      StrCpy $INSTDIR "$INSTDIR${PRODUCT}"
    ${Else}
      StrCpy $INSTDIR "$INSTDIR\${PRODUCT}"
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Tamsel（必須）" SecPrograms
  SectionIn RO
  Call OwnFolder
  ; A folder that cannot be made or written into is said to be so: the
  ; message about programs in use below would send the user the wrong way.
  ; Found out first, before any resident is ended or an installation elsewhere
  ; removed for an install that cannot happen.
  StrCpy $made ""
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $made 1
  ${EndIf}
  StrCpy $1 "not writable"
  ClearErrors
  CreateDirectory "$INSTDIR"
  ${IfNot} ${Errors}
    FileOpen $0 "$INSTDIR\tamsel-write-test.tmp" w
    ${If} $0 != ""
      FileClose $0
      Delete "$INSTDIR\tamsel-write-test.tmp"
      StrCpy $1 "writable"
    ${EndIf}
  ${EndIf}
  ${If} $1 != "writable"
    MessageBox MB_OK|MB_ICONSTOP "フォルダー $INSTDIR に書き込めません（書き込みの権限がないか、その名前のファイルがあります）。別のフォルダーを選んで、もう一度インストールしてください。" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  StrCpy $R0 "$INSTDIR\tamseltray.exe"
  Call EndResident
  StrCpy $residentWasRunning $0

  ; One installation at a time: one installed in another folder is removed
  ; first, by its own uninstaller (in place, so that it can be waited for).
  ReadRegStr $earlier HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $earlier != ""
  ${AndIf} $earlier != $INSTDIR
  ${AndIf} ${FileExists} "$earlier\${UNINSTALLER}"
    StrCpy $R0 "$earlier\tamseltray.exe"
    Call EndResident
    ${If} $0 == 1
      StrCpy $residentWasRunning 1
    ${EndIf}
    StrCpy $0 "error"
    ExecWait '"$earlier\${UNINSTALLER}" /S _?=$earlier' $0
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONSTOP "$earlier にある Tamsel を削除できませんでした。Tamsel のプログラムをすべて閉じてから、もう一度インストールしてください。" /SD IDOK
      ${If} $residentWasRunning == 1
      ${AndIf} ${FileExists} "$earlier\tamseltray.exe"
        Exec '"$earlier\tamseltray.exe"'
      ${EndIf}
      ; The folder made by the test above goes again (only while empty).
      ${If} $made == 1
        RMDir "$INSTDIR"
      ${EndIf}
      SetErrorLevel 2
      Abort
    ${EndIf}
    ; Run in place, the uninstaller cannot delete itself.
    Delete "$earlier\${UNINSTALLER}"
    RMDir "$earlier"
  ${EndIf}

  SetOutPath "$INSTDIR"
  StrCpy $failed ""
  !insertmacro InstallFile tamsel.exe
  ; The resident ended just now: its process may still hold its file a moment.
  !insertmacro InstallWhenFree tamseltray.exe
  !insertmacro InstallFile copy.exe
  !insertmacro InstallFile Tamsel.hlp
  !insertmacro InstallFile Tamsel.cnt
  !insertmacro InstallFile Tamsel.html
  ${If} $failed != ""
    MessageBox MB_OK|MB_ICONSTOP "次のファイルを書き込めませんでした。使用中のプログラムは置き換えられません。Tamsel のプログラムをすべて閉じてから、もう一度インストールしてください。$\r$\n$failed" /SD IDOK
    ${If} $residentWasRunning == 1
      Exec '"$INSTDIR\tamseltray.exe"'
    ${EndIf}
    SetErrorLevel 2
    Abort
  ${EndIf}
  ClearErrors
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ${If} ${Errors}
    ; Registered without it, the installation could not be removed.
    MessageBox MB_OK|MB_ICONSTOP "アンインストーラー ${UNINSTALLER} を書き込めませんでした。" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}

  CreateDirectory "${SHORTCUTS}"
  CreateShortcut "${SHORTCUTS}\${SHORTCUT_TAMSEL}" "$INSTDIR\tamsel.exe"
  CreateShortcut "${SHORTCUTS}\${SHORTCUT_TRAY}" "$INSTDIR\tamseltray.exe"
  CreateShortcut "${SHORTCUTS}\${SHORTCUT_COPY}" "$INSTDIR\copy.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION_TEXT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${MAKER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tamsel.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as the list of apps shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "ログイン時にトレイ常駐を起動する" SecLogin
  WriteRegStr HKCU "${RUN_KEY}" "Tamsel" '"$INSTDIR\tamseltray.exe"'
SectionEnd

Section "-Login off and restart"
  ; Installing again without the option takes an earlier login entry away.
  ${IfNot} ${SectionIsSelected} ${SecLogin}
    DeleteRegValue HKCU "${RUN_KEY}" "Tamsel"
  ${EndIf}
  ; A resident ended for the update runs again, now the installed one.
  ${If} $residentWasRunning == 1
    Exec '"$INSTDIR\tamseltray.exe"'
  ${EndIf}
SectionEnd

Function .onInit
  SetShellVarContext current
  ; An update keeps the user's choice of sign-in start: the option is on for a
  ; first install, and afterwards only while the sign-in entry is there.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $1 HKCU "${RUN_KEY}" "Tamsel"
  ${If} $0 != ""
  ${AndIf} $1 == ""
    !insertmacro UnselectSection ${SecLogin}
  ${EndIf}
FunctionEnd

; What was installed goes; the stored text (HKCU\Software\VB and VBA Program
; Settings\tasmel_nadro) is the user's and stays. A file in use stays too: then
; the uninstaller and the registration stay, to finish the removal later.
Section "Uninstall"
  StrCpy $R0 "$INSTDIR\tamseltray.exe"
  Call un.EndResident
  StrCpy $failed ""
  !insertmacro RemoveFile tamsel.exe
  !insertmacro DeleteWhenFree "$INSTDIR\tamseltray.exe"
  ${If} ${Errors}
    StrCpy $failed "$failed$\r$\ntamseltray.exe"
  ${EndIf}
  !insertmacro RemoveFile copy.exe
  !insertmacro RemoveFile Tamsel.hlp
  !insertmacro RemoveFile Tamsel.cnt
  !insertmacro RemoveFile Tamsel.html
  ; The help viewer keeps its index of the help file beside it.
  !insertmacro RemoveFile Tamsel.GID
  ${If} $failed != ""
    MessageBox MB_OK|MB_ICONSTOP "次のファイルは使用中のため削除できませんでした。Tamsel のプログラムをすべて閉じてから、もう一度アンインストールしてください。$\r$\n$failed" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}

  ; The registration is this folder's only when it names this folder: a copy
  ; elsewhere leaves the installation's entry, login entry and shortcuts alone.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    Delete "${SHORTCUTS}\${SHORTCUT_TAMSEL}"
    Delete "${SHORTCUTS}\${SHORTCUT_TRAY}"
    Delete "${SHORTCUTS}\${SHORTCUT_COPY}"
    RMDir "${SHORTCUTS}"
  ${EndIf}
  ReadRegStr $1 HKCU "${RUN_KEY}" "Tamsel"
  ${If} $1 == '"$INSTDIR\tamseltray.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "Tamsel"
  ${EndIf}

  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: anything the user put there stays.
  RMDir "$INSTDIR"

  ${If} $0 == $INSTDIR
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
