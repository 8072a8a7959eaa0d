; The per-user Windows installer of kesto.exe (makensis; built by the Windows build tree and by
; scripts/package --windows). It needs no administrator: everything goes to the user's own folders
; and HKCU. The callback scheme and, on uninstalling, the autostart value are written and removed
; by kesto.exe itself (--register, --unregister), so those registry entries have one source.
; A folder the user picks outside the profile (C:\Kesto) would let other users change the
; program; kesto.exe, run from the installer's private temporary folder first, makes the folder the
; user's own (--protect-folder) before anything is copied into it.
;   makensis -DVERSION=0.1.0 -DAPP_ID=app.kesto.desktop -DEXE=kesto.exe -DICON=kesto.ico
;            -DOUTFILE=kesto-0.1.0-setup.exe kesto.nsi

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SHORTCUT "$SMPROGRAMS\Kesto.lnk"

Name "Kesto"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Kesto"
; Installing again (an update) goes to the folder of the first installation.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Kesto ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1031 "ProductName" "Kesto"
VIAddVersionKey /LANG=1031 "FileDescription" "Kesto einrichten"
VIAddVersionKey /LANG=1031 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "CompanyName" "Kesto"
VIAddVersionKey /LANG=1031 "LegalCopyright" "Kesto"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; No system files are touched: the standard advice to close every other program does not apply.
!define MUI_WELCOMEPAGE_TEXT "Dieser Assistent installiert Kesto ${VERSION} für Ihr Benutzerkonto; Administratorrechte sind dafür nicht nötig.$\r$\n$\r$\nLäuft Kesto bereits, beenden Sie es bitte vorher (Symbol im Infobereich, „kesto beenden“).$\r$\n$\r$\nKlicken Sie auf Weiter, um fortzufahren."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Kesto jetzt starten"
!define MUI_FINISHPAGE_RUN_FUNCTION StartKestoAsUser

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

; A running kesto.exe cannot be replaced or deleted. Asks the user to end it until the file can be
; opened for writing; in a silent run the answer is "Abbrechen" at once.
!macro WaitUntilKestoEnded
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\kesto.exe"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $1 "$INSTDIR\kesto.exe" a
    ${IfNot} ${Errors}
      FileClose $1
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Kesto läuft noch. Beenden Sie Kesto (Symbol im Infobereich, „kesto beenden“) und wählen Sie dann „Wiederholen“." \
      /SD IDCANCEL IDRETRY +2
    Abort
  ${Loop}
!macroend

; Started by the desktop's shell, which runs with the user's normal rights: an installer started as
; administrator would otherwise hand its rights to Kesto, and the browser's sign-in callback, started
; without them, could not reach the running program.
Function StartKestoAsUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\kesto.exe"'
FunctionEnd

; The web view's profile (the offline copy: titles, user names, addresses) and the preferences.
; The web view's own processes may hold its files for a moment after kesto.exe ended.
!macro RemoveUserData
  StrCpy $2 0
  ${Do}
    RMDir /r "$LOCALAPPDATA\${APP_ID}"
    RMDir /r "$APPDATA\${APP_ID}"
    ${IfNot} ${FileExists} "$LOCALAPPDATA\${APP_ID}\*.*"
    ${AndIfNot} ${FileExists} "$APPDATA\${APP_ID}\*.*"
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 > 40
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "Die Daten von Kesto werden noch verwendet und konnten nicht ganz entfernt werden:$\r$\n$LOCALAPPDATA\${APP_ID}$\r$\n$APPDATA\${APP_ID}" \
        /SD IDCANCEL IDRETRY +3
      DetailPrint "Nicht entfernt: $LOCALAPPDATA\${APP_ID}, $APPDATA\${APP_ID}"
      ${Break}
      StrCpy $2 0
    ${EndIf}
    Sleep 250
  ${Loop}
!macroend

Section
  SetShellVarContext current
  InitPluginsDir
  File "/oname=$PLUGINSDIR\kesto.exe" "${EXE}"
  DetailPrint "Der Programmordner wird eingerichtet …"
  nsExec::ExecToLog '"$PLUGINSDIR\kesto.exe" --protect-folder "$INSTDIR"'
  Pop $0
  Delete "$PLUGINSDIR\kesto.exe"
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP \
      "Kesto kann nicht in diesen Ordner installiert werden. Einzelheiten stehen im Protokoll der Installation." \
      /SD IDOK
    SetErrorLevel 4
    Abort
  ${EndIf}
  SetOutPath "$INSTDIR"
  !insertmacro WaitUntilKestoEnded
  File "/oname=kesto.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The uninstaller is registered first, so that whatever happens next can be undone.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kesto"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Kesto"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\kesto.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  CreateShortcut "${SHORTCUT}" "$INSTDIR\kesto.exe" "" "$INSTDIR\kesto.exe" 0 SW_SHOWNORMAL "" \
    "Vertrauliche Einträge vom Kesto-Server"

  ; The browser hands the sign-in callback (kesto://…) to the installed program.
  DetailPrint "kesto:// wird für Kesto angemeldet …"
  nsExec::ExecToLog '"$INSTDIR\kesto.exe" --register'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP \
      "kesto:// konnte nicht angemeldet werden; ohne diese Anmeldung kehrt die Anmeldung im Browser nicht zu Kesto zurück. Einzelheiten stehen im Protokoll der Installation." \
      /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro WaitUntilKestoEnded
  ; kesto.exe removes what it registered (the callback scheme, the autostart value, the stored
  ; sign-in) while it is still there.
  ${If} ${FileExists} "$INSTDIR\kesto.exe"
    DetailPrint "kesto://, Autostart und Anmeldung werden entfernt …"
    nsExec::ExecToLog '"$INSTDIR\kesto.exe" --unregister'
    Pop $0
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONEXCLAMATION \
        "Nicht alle Einträge von Kesto konnten entfernt werden. Einzelheiten stehen im Protokoll." \
        /SD IDOK
      SetErrorLevel 3
    ${EndIf}
  ${EndIf}
  ; Asked only now, once kesto.exe has ended; a silent uninstall removes them.
  MessageBox MB_YESNO|MB_ICONQUESTION \
    "Sollen auch die Daten von Kesto auf diesem Computer entfernt werden (die Offline-Kopie der Einträge und die Einstellungen)?$\r$\n$\r$\nDie Einträge auf dem Kesto-Server bleiben erhalten." \
    /SD IDYES IDNO keep_user_data
    !insertmacro RemoveUserData
  keep_user_data:
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\kesto.exe"
  Delete "$INSTDIR\uninstall.exe"
  ; Only an empty folder goes: whatever the user put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
