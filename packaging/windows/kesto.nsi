; The per-user Windows installer of kesto.exe (makensis; built by the Windows build tree and by
; scripts/package --windows). It needs no administrator: everything goes to the user's own folders
; and HKCU. The callback scheme and, on uninstalling, the autostart value are written and removed
; by kesto.exe itself (--register, --unregister), so those registry entries have one source.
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
!define MUI_FINISHPAGE_RUN "$INSTDIR\kesto.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Kesto jetzt starten"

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

Section
  SetShellVarContext current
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
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\kesto.exe"
  Delete "$INSTDIR\uninstall.exe"
  ; Only an empty folder goes: whatever the user put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
