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

Function .onInit
  SetShellVarContext current
FunctionEnd

; A running tray resident keeps its file in use. It is asked to end as its
; window's close box would end it (it takes its icon away itself), with a
; bounded wait; $0 is then 1 when one was running.
!macro EndResident prefix
Function ${prefix}EndResident
  StrCpy $0 0
  StrCpy $1 0
  ${Do}
    FindWindow $2 "TamselForm" "ViruZiva Sample"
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

; Deletes a file that a process that is just ending may still hold, trying for a bounded time.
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
!macroend

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Tamsel（必須）" SecPrograms
  SectionIn RO
  Call EndResident
  StrCpy $residentWasRunning $0
  SetOutPath "$INSTDIR"
  File "${BIN}/tamsel.exe"
  File "${BIN}/tamseltray.exe"
  File "${BIN}/copy.exe"
  File "${BIN}/Tamsel.hlp"
  File "${BIN}/Tamsel.cnt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "${SHORTCUTS}"
  CreateShortcut "${SHORTCUTS}\${SHORTCUT_TAMSEL}" "$INSTDIR\tamsel.exe"
  CreateShortcut "${SHORTCUTS}\${SHORTCUT_TRAY}" "$INSTDIR\tamseltray.exe"
  CreateShortcut "${SHORTCUTS}\${SHORTCUT_COPY}" "$INSTDIR\copy.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION_TEXT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${MAKER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tamsel.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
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

; What was installed goes; the stored text (HKCU\Software\VB and VBA Program
; Settings\tasmel_nadro) is the user's and stays.
Section "Uninstall"
  Call un.EndResident
  Delete "${SHORTCUTS}\${SHORTCUT_TAMSEL}"
  Delete "${SHORTCUTS}\${SHORTCUT_TRAY}"
  Delete "${SHORTCUTS}\${SHORTCUT_COPY}"
  RMDir "${SHORTCUTS}"

  DeleteRegValue HKCU "${RUN_KEY}" "Tamsel"

  Delete "$INSTDIR\tamsel.exe"
  !insertmacro DeleteWhenFree "$INSTDIR\tamseltray.exe"
  Delete "$INSTDIR\copy.exe"
  Delete "$INSTDIR\Tamsel.hlp"
  Delete "$INSTDIR\Tamsel.cnt"
  ; The help viewer keeps its index of the help file beside it.
  Delete "$INSTDIR\Tamsel.GID"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: anything the user put there stays.
  RMDir "$INSTDIR"

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
