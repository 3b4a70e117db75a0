; Halvex's per-user installer: no administrator rights, installs into the user's local programs
; folder (an upgrade into the folder of the earlier install), adds a Start-menu entry and offers
; to start Halvex. Its uninstaller removes exactly the installed files, the Start-menu entry and
; the auto-start entry; the user's data folder (%LOCALAPPDATA%\Halvex: settings, history, logs)
; stays unless the user asks for it to go.
;
; A running Halvex of this user is made to end first (setup_helper.cpp: asked to quit, an earlier
; release closed through its windows, ended when it stays), since its files can be neither
; replaced nor removed while it runs; a silent upgrade starts it again afterwards. The details
; list shows plain lines for the helper's work, never its command lines.
;
; Built by scripts/package-windows, which defines VERSION, PACKAGE_DIR (holding the product in
; Halvex\, the file lists install-files.nsh, uninstall-files.nsh and Halvex.files, and the
; helper setup-helper.exe), INSTALLED_KB, APP_USER_MODEL_ID (the desktop's own taskbar identity,
; which the Start-menu entry carries too) and ICON.
; Halvex is a 64-bit program; a 64-bit installer also runs where only 64-bit Wine is installed.
Target amd64-unicode
!include "MUI2.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Halvex"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The installed files, one relative path a line, for the next version to remove what it no
; longer ships.
!define FILE_LIST "Halvex.files"
; What setup-helper.exe quit answers, as bits.
!define STILL_DESKTOP 1
!define STILL_MONITOR 2
!define DESKTOP_CLOSED 4

Name "Halvex"
OutFile "${PACKAGE_DIR}/Halvex-${VERSION}-setup.exe"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Halvex"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma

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

; Whether a desktop Halvex was running and was closed here, to be started again.
Var DesktopClosed
; The installed files that the uninstaller could not remove, one a line.
Var NotRemoved

; Makes the running Halvex of this user's session end and waits for it; when something still
; runs (one that could not be ended, such as a Halvex run as administrator), says what to close
; and offers to try again (silently: gives up). The button names are given in both languages, as
; Windows labels them in its own.
!macro QUIT_RUNNING_HALVEX un
  Function ${un}QuitRunningHalvex
    InitPluginsDir
    File "/oname=$PLUGINSDIR\setup-helper.exe" "${PACKAGE_DIR}\setup-helper.exe"
    StrCpy $DesktopClosed 0
    try:
      DetailPrint "Đang đóng Halvex…"
      SetDetailsPrint none
      ClearErrors
      ExecWait '"$PLUGINSDIR\setup-helper.exe" quit' $0
      SetDetailsPrint both
      ${If} ${Errors}
        StrCpy $0 ${STILL_DESKTOP}
      ${EndIf}
      IntOp $1 $0 & ${DESKTOP_CLOSED}
      ${If} $1 <> 0
        StrCpy $DesktopClosed 1
      ${EndIf}
      IntOp $1 $0 & ${STILL_DESKTOP}
      IntOp $2 $0 & ${STILL_MONITOR}
      ${If} $1 = 0
      ${AndIf} $2 = 0
        Return
      ${EndIf}
      StrCpy $3 "Halvex đang chạy và trình cài đặt không đóng được nó (có thể nó đang chạy với quyền quản trị), nên không thể thay hay xoá các tệp của nó."
      ${If} $1 <> 0
        StrCpy $3 '$3$\r$\n$\r$\nHãy thoát Halvex: bấm chuột phải vào biểu tượng Halvex ở khay hệ thống và chọn "Thoát Halvex".'
      ${EndIf}
      ${If} $2 <> 0
        StrCpy $3 '$3$\r$\n$\r$\nHãy đóng cửa sổ dòng lệnh đang chạy "halvex monitor" (hoặc bấm Ctrl+C trong cửa sổ đó).'
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "$3$\r$\n$\r$\nSau đó chọn Retry (Thử lại) để tiếp tục, hoặc Cancel (Hủy) để dừng." \
        /SD IDCANCEL IDRETRY try
      SetErrorLevel 2
      Abort "Halvex vẫn đang chạy."
  FunctionEnd
!macroend
!insertmacro QUIT_RUNNING_HALVEX ""
!insertmacro QUIT_RUNNING_HALVEX "un."

; Removes the files of the earlier install: those its list names, or, for a version that kept
; no list, the layout it had (the programs and DLLs at the top, the plug-in folders).
Function RemoveEarlierInstall
  ${IfNot} ${FileExists} "$INSTDIR\${FILE_LIST}"
    ${If} ${FileExists} "$INSTDIR\Halvex.exe"
      Delete "$INSTDIR\Halvex.exe"
      Delete "$INSTDIR\halvex.com"
      Delete "$INSTDIR\*.dll"
      RMDir /r "$INSTDIR\platforms"
      RMDir /r "$INSTDIR\styles"
      RMDir /r "$INSTDIR\tls"
      RMDir /r "$INSTDIR\fonts"
    ${EndIf}
    Return
  ${EndIf}
  ClearErrors
  FileOpen $0 "$INSTDIR\${FILE_LIST}" r
  ${If} ${Errors}
    Return
  ${EndIf}
  ${Do}
    ClearErrors
    FileRead $0 $1
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ; Trim the line break.
    ${Do}
      StrCpy $2 $1 1 -1
      ${If} $2 == "$\r"
      ${OrIf} $2 == "$\n"
        StrCpy $1 $1 -1
      ${Else}
        ${Break}
      ${EndIf}
    ${Loop}
    ; Only names inside the install folder.
    Push $1
    Call IsInsideName
    Pop $2
    ${If} $2 == 1
      StrCpy $2 $1 1 -1
      ${If} $2 == "\"
        RMDir "$INSTDIR\$1"
      ${Else}
        Delete "$INSTDIR\$1"
      ${EndIf}
    ${EndIf}
  ${Loop}
  FileClose $0
  Delete "$INSTDIR\${FILE_LIST}"
FunctionEnd

; 1 when the relative name stays inside the install folder: not empty, no drive, no leading
; backslash, no "..".
Function IsInsideName
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $1 1
  StrCpy $2 $0 1
  ${If} $0 == ""
  ${OrIf} $2 == "\"
  ${OrIf} $2 == "/"
    StrCpy $1 0
  ${EndIf}
  StrLen $2 $0
  ${ForEach} $3 0 $2 + 1
    StrCpy $4 $0 2 $3
    ${If} $4 == ".."
      StrCpy $1 0
    ${EndIf}
    StrCpy $4 $0 1 $3
    ${If} $4 == ":"
      StrCpy $1 0
    ${EndIf}
  ${Next}
  StrCpy $0 $1
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

!macro REMOVE_FILE path
  Delete "${path}"
  ${If} ${FileExists} "${path}"
    StrCpy $NotRemoved "$NotRemoved$\r$\n${path}"
  ${EndIf}
!macroend

Section "Halvex"
  SetShellVarContext current
  Call QuitRunningHalvex
  Call RemoveEarlierInstall
  !include "${PACKAGE_DIR}/install-files.nsh"
  File "/oname=$INSTDIR\${FILE_LIST}" "${PACKAGE_DIR}/${FILE_LIST}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The entry carries the process's AppUserModelID, which NSIS cannot write by itself.
  Delete "$SMPROGRAMS\Halvex.lnk"
  DetailPrint "Đang tạo lối tắt Halvex trong menu Start…"
  SetDetailsPrint none
  ClearErrors
  ExecWait '"$PLUGINSDIR\setup-helper.exe" shortcut "$SMPROGRAMS\Halvex.lnk" "$INSTDIR\Halvex.exe" "${APP_USER_MODEL_ID}"' $0
  SetDetailsPrint both
  ${If} ${Errors}
  ${OrIf} $0 <> 0
    CreateShortcut "$SMPROGRAMS\Halvex.lnk" "$INSTDIR\Halvex.exe"
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Halvex"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Morvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Halvex.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; In place (_?=): run from a copy in the temporary folder, as an uninstaller started without
  ; it is, its caller would only see the exit code of the launch of that copy.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe" _?=$INSTDIR'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${INSTALLED_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; Interactively the finish page offers to start it.
  ${If} ${Silent}
  ${AndIf} $DesktopClosed = 1
    Exec '"$INSTDIR\Halvex.exe" --minimized'
  ${EndIf}
SectionEnd

; The running uninstaller, in place or its copy in the temporary folder, cannot remove itself: a
; command interpreter removes it, then its folder and the install folder when empty, as soon as
; it has ended: it tries once a second (ping's pause) for 30 s, then gives up. The helper starts
; it without a console window (a hidden start of a console program would still show one where
; a terminal application hosts the consoles) and ends at once, its folder removed with the
; plugin folder.
Function un.RemoveThisUninstallerLater
  ; It starts in the output folder, which it could then not remove.
  SetOutPath "$TEMP"
  SetDetailsPrint none
  ExecWait '"$PLUGINSDIR\setup-helper.exe" hidden "$SYSDIR\cmd.exe" /d /c for /l %i in (1,1,30) do @(ping -n 2 127.0.0.1 >nul & del /f /q "$EXEPATH" 2>nul & if not exist "$EXEPATH" (rmdir "$EXEDIR" 2>nul & rmdir "$INSTDIR" 2>nul & exit))'
  SetDetailsPrint both
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.QuitRunningHalvex
  StrCpy $NotRemoved ""
  !include "${PACKAGE_DIR}/uninstall-files.nsh"
  !insertmacro REMOVE_FILE "$INSTDIR\${FILE_LIST}"
  Delete "$SMPROGRAMS\Halvex.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "Halvex"
  ${If} $NotRemoved != ""
    ; The entry stays, so that the uninstall can be run again once the files are free.
    MessageBox MB_OK|MB_ICONEXCLAMATION \
      "Không xoá được các tệp sau (có chương trình khác đang dùng chúng):$NotRemoved" /SD IDOK
    SetErrorLevel 1
    ; Kept in place to be run again; only a copy in the temporary folder goes.
    ${If} $EXEDIR != $INSTDIR
      Call un.RemoveThisUninstallerLater
    ${EndIf}
    Return
  ${EndIf}
  Delete "$INSTDIR\Uninstall.exe"
  ; Only when empty: whatever else the user put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION \
    "Xoá cả dữ liệu của Halvex (cài đặt, lịch sử, nhật ký) trong $LOCALAPPDATA\Halvex?" \
    /SD IDNO IDNO keep_data
    RMDir /r "$LOCALAPPDATA\Halvex"
  keep_data:
  Call un.RemoveThisUninstallerLater
SectionEnd
