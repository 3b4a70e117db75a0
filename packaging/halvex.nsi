; Halvex's per-user installer: no administrator rights, installs into the user's local programs
; folder, adds a Start-menu entry and offers to start Halvex. Its uninstaller removes exactly the
; installed files, the Start-menu entry and the auto-start entry; the user's data folder
; (%LOCALAPPDATA%\Halvex: settings, history, logs) stays unless the user asks for it to go.
;
; Built by scripts/package-windows, which defines VERSION, PACKAGE_DIR (holding the product in
; Halvex\ and the file lists install-files.nsh and uninstall-files.nsh) and ICON.
; Halvex is a 64-bit program; a 64-bit installer also runs where only 64-bit Wine is installed.
Target amd64-unicode
!include "MUI2.nsh"
!include "LogicLib.nsh"

Name "Halvex"
OutFile "${PACKAGE_DIR}/Halvex-${VERSION}-setup.exe"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Halvex"
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Halvex"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The desktop application holds this mutex while it runs (one instance per user session).
!define INSTANCE_MUTEX "Halvex.SingleInstance"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Halvex.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Khởi động Halvex"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Vietnamese"

; Files of a running Halvex cannot be replaced or removed: ask the user to quit it first.
!macro WAIT_FOR_HALVEX_TO_QUIT
  retry:
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r0'
    ${If} $0 P<> 0
      System::Call 'kernel32::CloseHandle(p r0)'
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "Halvex đang chạy. Hãy thoát Halvex (biểu tượng ở khay hệ thống → Thoát Halvex) rồi bấm Thử lại." \
        /SD IDCANCEL IDRETRY retry
      Abort
    ${EndIf}
!macroend

Function .onInit
  !insertmacro WAIT_FOR_HALVEX_TO_QUIT
FunctionEnd

Function un.onInit
  !insertmacro WAIT_FOR_HALVEX_TO_QUIT
FunctionEnd

Section "Halvex"
  SetShellVarContext current
  !include "${PACKAGE_DIR}/install-files.nsh"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Halvex.lnk" "$INSTDIR\Halvex.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Halvex"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Morvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Halvex.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !include "${PACKAGE_DIR}/uninstall-files.nsh"
  Delete "$INSTDIR\Uninstall.exe"
  ; Only when empty: whatever else the user put there stays.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Halvex.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "Halvex"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION \
    "Xoá cả dữ liệu của Halvex (cài đặt, lịch sử, nhật ký) trong $LOCALAPPDATA\Halvex?" \
    /SD IDNO IDNO keep_data
    RMDir /r "$LOCALAPPDATA\Halvex"
  keep_data:
SectionEnd
