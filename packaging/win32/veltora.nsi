; Veltora's Windows installer, Veltora-Setup-<version>.exe (NSIS 3, Modern UI 2).
;
; Installs Veltora.exe, VeltoraService.exe and veltora-config.exe under Program
; Files (64-bit) and registers the event source Veltora. Two choices: the tray
; program (a Start-menu entry and a start at every user's logon, HKLM Run; the
; local Users group may write the settings key, so that the settings window
; saves without elevation) and the service VeltoraService (registered, started,
; protection with nobody logged on; then only administrators change the
; settings). Both may be chosen; the service then watches the UPS port. Creates
; the settings key with the first-run values when it holds nothing; registers
; the uninstaller in Programs and Features.
;
; Built by the win32 preset (packaging/win32/CMakeLists.txt) with
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.2 -DINSTANCE_NAME=... -DINSTANCE_GUID=...
;            -DVELTORA_EXE=... -DICON=... -DOUTFILE=... veltora.nsi
;
; Command line: /S silent; /SERVICE installs the service, alone or with /TRAY
; beside it (default: the tray program alone, or what an earlier installation
; had); /D=<folder> the installation folder (last, unquoted);
; /LANG=1031 or /LANG=1033 forces German or English pages (default: the
; user's Windows language); /FORCE installs over a newer version. The
; uninstaller takes /S, and /REMOVESETTINGS to remove the settings key too,
; which it keeps otherwise.
;
; Exit codes: 0 done; 3010 done, but a file still in use (held by a process
; that could not be closed) is replaced or removed at the next restart;
; 1638 a newer version is installed and /FORCE was not given (nothing
; changed); 2 cancelled. An update writes the new version into Programs and
; Features only once its files are in place.

Target amd64-unicode

; A release build signs the installer and the uninstaller that makensis
; writes: -DSIGN='<command with %1 for the file>' (see the README).
!ifdef SIGN
  !finalize '${SIGN}'
  !uninstfinalize '${SIGN}'
!endif
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include WinMessages.nsh
!include WordFunc.nsh

!define PRODUCT "Veltora"
!define PUBLISHER "Orlan"
!define SETTINGS_KEY "Software\Orlan\Veltora"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltora"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\VeltoraService"
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\Veltora"
; INSTANCE_NAME (given by the build, from the program's source): the name a
; running Veltora holds; its first 4 bytes are its main window.
!define FILE_MAP_READ 4
!define ID_TRAY_EXIT 1
; INSTANCE_GUID: every running copy, in whatever session, ends when its
; global event Global\<GUID>_Exit_<process id> is signalled.
!define EVENT_MODIFY_STATE 2
!define TH32CS_SNAPPROCESS 2
; PROCESSENTRY32W in its 64-bit layout: its size, the process id at 8, the
; file name at 44.
!define PROCESSENTRY32W_SIZE 568
!define ERROR_SUCCESS_REBOOT_REQUIRED 3010
!define ERROR_PRODUCT_VERSION 1638

Name "${PRODUCT}"
Caption "$(CaptionText)"
UninstallCaption "$(UninstallCaptionText)"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"

Var VeltoraWasRunning
Var ServiceWasInstalled

; ---- pages -------------------------------------------------------------------

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\Veltora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(StartNowText)"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; English first: it is the fall-back for every other Windows language.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"

LangString CaptionText ${LANG_ENGLISH} "${PRODUCT} ${VERSION} Setup"
LangString CaptionText ${LANG_GERMAN} "${PRODUCT} ${VERSION} Installation"
LangString UninstallCaptionText ${LANG_ENGLISH} "${PRODUCT} ${VERSION} Uninstall"
LangString UninstallCaptionText ${LANG_GERMAN} "${PRODUCT} ${VERSION} Deinstallation"
LangString StartNowText ${LANG_ENGLISH} "Start ${PRODUCT} now"
LangString StartNowText ${LANG_GERMAN} "${PRODUCT} jetzt starten"
LangString ProgramSection ${LANG_ENGLISH} "${PRODUCT} (program, shortcuts)"
LangString ProgramSection ${LANG_GERMAN} "${PRODUCT} (Programm, Verknüpfungen)"
LangString TraySection ${LANG_ENGLISH} "Tray program"
LangString TraySection ${LANG_GERMAN} "Infobereich-Programm"
LangString ServiceSection ${LANG_ENGLISH} "Service"
LangString ServiceSection ${LANG_GERMAN} "Dienst"
LangString TrayDescription ${LANG_ENGLISH} "${PRODUCT}.exe starts at every logon and shows the UPS in the notification area. It watches the UPS port while its user is logged on, unless the service holds the port."
LangString TrayDescription ${LANG_GERMAN} "${PRODUCT}.exe startet bei jeder Anmeldung und zeigt die USV im Infobereich. Es überwacht den USV-Port, solange sein Benutzer angemeldet ist, außer der Dienst hält den Port."
LangString ServiceDescription ${LANG_ENGLISH} "The service VeltoraService watches the UPS port from boot to power-off, with nobody logged on, and records every power event in the Event Log. Chosen with the tray program, the service watches the port; only administrators change the settings."
LangString ServiceDescription ${LANG_GERMAN} "Der Dienst VeltoraService überwacht den USV-Port vom Start bis zum Ausschalten, auch ohne angemeldete Benutzer, und schreibt jedes Stromereignis in die Ereignisanzeige. Zusammen mit dem Programm im Infobereich überwacht der Dienst den Port; nur Administratoren ändern die Einstellungen."
LangString ServiceFailed ${LANG_ENGLISH} "The service VeltoraService could not be installed or started (exit code $0)."
LangString ServiceFailed ${LANG_GERMAN} "Der Dienst VeltoraService konnte nicht installiert oder gestartet werden (Exit-Code $0)."
LangString SettingsSection ${LANG_ENGLISH} "Settings (port, shutdown time)"
LangString SettingsSection ${LANG_GERMAN} "Einstellungen (Port, Shutdown-Zeit)"
LangString StillRunning ${LANG_ENGLISH} "${PRODUCT} is still running and could not be closed.$\r$\n$\r$\nClose it with $\"Close$\" in the menu of its icon in the notification area, then choose Retry."
LangString StillRunning ${LANG_GERMAN} "${PRODUCT} läuft noch und konnte nicht beendet werden.$\r$\n$\r$\nBeenden Sie es mit $\"Beenden$\" im Menü seines Symbols im Infobereich und wählen Sie dann Wiederholen."
LangString RestartNeeded ${LANG_ENGLISH} "$1 is in use by a program that could not be closed. It will be replaced when Windows restarts; until then the version installed before stays in place."
LangString RestartNeeded ${LANG_GERMAN} "$1 wird von einem Programm benutzt, das nicht beendet werden konnte. Die Datei wird beim Neustart von Windows ersetzt; bis dahin bleibt die bisher installierte Version in Kraft."
LangString UnRestartNeeded ${LANG_ENGLISH} "$1 is in use by a program that could not be closed. It will be removed when Windows restarts."
LangString UnRestartNeeded ${LANG_GERMAN} "$1 wird von einem Programm benutzt, das nicht beendet werden konnte. Die Datei wird beim Neustart von Windows entfernt."
LangString NewerInstalled ${LANG_ENGLISH} "${PRODUCT} $0 is installed, which is newer than this version ${VERSION}. Nothing was changed.$\r$\n$\r$\nTo install the older version all the same, start the setup with /FORCE."
LangString NewerInstalled ${LANG_GERMAN} "${PRODUCT} $0 ist installiert und neuer als diese Version ${VERSION}. Es wurde nichts geändert.$\r$\n$\r$\nUm die ältere Version dennoch zu installieren, starten Sie die Installation mit /FORCE."
LangString NoWriteAccess ${LANG_ENGLISH} "Could not give the Users group write access to HKLM\${SETTINGS_KEY} (error $0); only administrators can store the settings."
LangString NoWriteAccess ${LANG_GERMAN} "Der Gruppe Benutzer konnte kein Schreibrecht auf HKLM\${SETTINGS_KEY} gegeben werden (Fehler $0); nur Administratoren können die Einstellungen speichern."

VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${PUBLISHER}"

; ---- a running Veltora ---------------------------------------------------------

; The running copies of Veltora.exe, in every session: their process ids in
; $R9, each after a blank (" 1234 5678"), empty when none runs. With $R7 1
; each is also asked to end through its global exit event.
!macro LIST_VELTORA UN
Function ${UN}ListVeltora
  StrCpy $R9 ""
  System::Call 'kernel32::CreateToolhelp32Snapshot(i ${TH32CS_SNAPPROCESS}, i 0) p .r0'
  ${If} $0 == -1
    Return
  ${EndIf}
  System::Alloc ${PROCESSENTRY32W_SIZE}
  Pop $1
  System::Call '*$1(i ${PROCESSENTRY32W_SIZE})'
  System::Call 'kernel32::Process32FirstW(p r0, p r1) i .r2'
  ${DoWhile} $2 <> 0
    System::Call '*$1(i, i, i .r3)'
    IntPtrOp $4 $1 + 44
    System::Call '*$4(&w260 .r5)'
    ${If} $5 == "Veltora.exe"
      StrCpy $R9 "$R9 $3"
      ${If} $R7 == 1
        System::Call 'kernel32::OpenEventW(i ${EVENT_MODIFY_STATE}, i 0, w "Global\${INSTANCE_GUID}_Exit_$3") p .r6'
        ${If} $6 P<> 0
          System::Call 'kernel32::SetEvent(p r6)'
          System::Call 'kernel32::CloseHandle(p r6)'
        ${EndIf}
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::Process32NextW(p r0, p r1) i .r2'
  ${Loop}
  System::Free $1
  System::Call 'kernel32::CloseHandle(p r0)'
FunctionEnd
!macroend
!insertmacro LIST_VELTORA ""
!insertmacro LIST_VELTORA "un."

; Ends every running Veltora: each copy, in whatever session (also when the
; installer runs as SYSTEM), through its global exit event; a copy of an
; earlier version, which has none, through the exit command of its tray menu
; when it runs in this session. Either way it removes its icon and releases
; the port. Waits up to 5 s for them to go. If one stays, the user is asked
; to close it; a silent run goes on, and the files still in use are replaced
; at the next restart (exit code 3010).
!macro STOP_VELTORA UN
Function ${UN}StopVeltora
  StrCpy $VeltoraWasRunning 0
  StrCpy $R7 0
  retry:
  Call ${UN}ListVeltora
  ${If} $R9 == ""
    Return
  ${EndIf}
  StrCpy $VeltoraWasRunning 1
  StrCpy $R7 1
  Call ${UN}ListVeltora
  StrCpy $R7 0
  System::Call 'kernel32::OpenFileMappingW(i ${FILE_MAP_READ}, i 0, w "${INSTANCE_NAME}") p .r0'
  ${If} $0 P<> 0
    System::Call 'kernel32::MapViewOfFile(p r0, i ${FILE_MAP_READ}, i 0, i 0, p 4) p .r1'
    ${If} $1 P<> 0
      System::Call '*$1(i .r2)'
      System::Call 'kernel32::UnmapViewOfFile(p r1)'
      System::Call 'user32::PostMessageW(p r2, i ${WM_COMMAND}, p ${ID_TRAY_EXIT}, p 0)'
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  StrCpy $3 0
  ${Do}
    Sleep 100
    Call ${UN}ListVeltora
    ${If} $R9 == ""
      Return
    ${EndIf}
    IntOp $3 $3 + 1
  ${LoopUntil} $3 >= 50
  DetailPrint "Veltora.exe still runs (process$R9)"
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" /SD IDCANCEL IDRETRY retry
  ${IfNot} ${Silent}
    Abort
  ${EndIf}
FunctionEnd
!macroend
!insertmacro STOP_VELTORA ""
!insertmacro STOP_VELTORA "un."

!macro LANGUAGE_FROM_COMMAND_LINE UN
  ${${UN}GetParameters} $0
  ClearErrors
  ${${UN}GetOptions} $0 "/LANG=" $1
  ${IfNot} ${Errors}
    StrCpy $LANGUAGE $1
  ${EndIf}
!macroend


; An older installer over a newer installation stops, unless /FORCE: the
; newer of the version in place and one waiting for a restart counts.
Function RefuseDowngrade
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "PendingVersion"
  ${If} $1 != ""
    ${VersionCompare} $1 $0 $2
    ${If} $2 == 1
      StrCpy $0 $1
    ${EndIf}
  ${EndIf}
  ${If} $0 == ""
    Return
  ${EndIf}
  ${VersionCompare} "${VERSION}" $0 $2
  ${If} $2 != 2
    Return
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/FORCE" $2
  ${IfNot} ${Errors}
    Return
  ${EndIf}
  MessageBox MB_OK|MB_ICONSTOP "$(NewerInstalled)" /SD IDOK
  SetErrorLevel ${ERROR_PRODUCT_VERSION}
  Quit
FunctionEnd

; ---- install -------------------------------------------------------------------

Section "-$(ProgramSection)" SecProgram
  SetRegView 64
  SetShellVarContext all

  Call StopVeltora
  Call StopService
  SetOutPath "$INSTDIR"
  ; The new program lands beside the old one and takes its name; a file
  ; still held open is swapped at the next restart instead.
  File "/oname=Veltora.exe.new" "${VELTORA_EXE}"
  Delete "$INSTDIR\Veltora.exe"
  Rename /REBOOTOK "$INSTDIR\Veltora.exe.new" "$INSTDIR\Veltora.exe"
  ; The service is stopped (StopService) and the console command ends by
  ; itself: nothing holds them.
  File "/oname=VeltoraService.exe" "${SERVICE_EXE}"
  File "/oname=veltora-config.exe" "${CONFIG_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; Veltora.exe's own event source: its message table is in the program.
  WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$INSTDIR\Veltora.exe"
  WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7

  ; The first-run values, as the program itself would write them; a key with
  ; values of its own (an earlier installation, an administrator's choice) is
  ; left exactly as it is.
  ${If} HKLM ${RegKeyIsEmpty} "${SETTINGS_KEY}"
    WriteRegStr HKLM "${SETTINGS_KEY}" "ComPort" "COM1"
    WriteRegDWORD HKLM "${SETTINGS_KEY}" "Shutdown Time" 300
    WriteRegDWORD HKLM "${SETTINGS_KEY}" "Shutdown Stop" 1
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Veltora.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The version shown is the one whose files are in place: a file swapped
  ; only at the restart leaves the old version shown, the new one noted as
  ; pending, and says so.
  ${If} ${RebootFlag}
    WriteRegStr HKLM "${UNINSTALL_KEY}" "PendingVersion" "${VERSION}"
    StrCpy $1 "$INSTDIR\Veltora.exe"
    DetailPrint "$(RestartNeeded)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(RestartNeeded)" /SD IDOK
    SetErrorLevel ${ERROR_SUCCESS_REBOOT_REQUIRED}
  ${Else}
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "PendingVersion"
  ${EndIf}
SectionEnd

Section "$(TraySection)" SecTray
  SetRegView 64
  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Veltora.exe" "" "$INSTDIR\Veltora.exe" 0
  WriteRegStr HKLM "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\Veltora.exe"'
  ; An update must not leave the machine unguarded until the next logon.
  ${If} $VeltoraWasRunning == 1
  ${AndIf} ${Silent}
    Exec '"$INSTDIR\Veltora.exe"'
  ${EndIf}
SectionEnd

; Registers (or, on an upgrade, re-registers) the service and its event
; source and starts it.
Section /o "$(ServiceSection)" SecService
  ExecWait '"$INSTDIR\VeltoraService.exe" --install' $0
  ${If} $0 <> 0
    DetailPrint "$(ServiceFailed)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(ServiceFailed)" /SD IDOK
    SetErrorLevel 1
  ${EndIf}
SectionEnd

; A choice taken back on an upgrade: what the earlier installation had and
; this one does not is removed. With the service the settings protect the
; whole machine: its install restricts the key to administrators; without
; it the Users group may write the key.
Section "-Unchosen"
  SetRegView 64
  SetShellVarContext all
  ${IfNot} ${SectionIsSelected} ${SecService}
    Call GrantUsersWriteAccess
  ${EndIf}
  ${IfNot} ${SectionIsSelected} ${SecTray}
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
  ${IfNot} ${SectionIsSelected} ${SecService}
  ${AndIf} $ServiceWasInstalled == 1
    ExecWait '"$INSTDIR\VeltoraService.exe" --uninstall'
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecTray} "$(TrayDescription)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecService} "$(ServiceDescription)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  SetRegView 64
  !insertmacro LANGUAGE_FROM_COMMAND_LINE ""
  Call RefuseDowngrade
  ; An upgrade keeps the earlier choice; /SERVICE and /TRAY choose anew.
  StrCpy $ServiceWasInstalled 0
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${If} $0 != ""
    StrCpy $ServiceWasInstalled 1
    !insertmacro SelectSection ${SecService}
    ReadRegStr $0 HKLM "${RUN_KEY}" "${PRODUCT}"
    ${If} $0 == ""
      !insertmacro UnselectSection ${SecTray}
    ${EndIf}
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SERVICE" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecService}
    ClearErrors
    ${GetOptions} $0 "/TRAY" $1
    ${If} ${Errors}
      !insertmacro UnselectSection ${SecTray}
    ${EndIf}
  ${EndIf}
FunctionEnd

; One of the two at least: with neither, nothing would watch the UPS.
Function .onSelChange
  ${IfNot} ${SectionIsSelected} ${SecTray}
  ${AndIfNot} ${SectionIsSelected} ${SecService}
    !insertmacro SelectSection ${SecTray}
  ${EndIf}
FunctionEnd

; Stops a running service for the files to be replaced, through the service
; control manager, and waits up to 30 s for it to end; the service section
; starts it again (VeltoraService.exe --install starts it).
Function StopService
  ${If} $ServiceWasInstalled != 1
    Return
  ${EndIf}
  ; SC_MANAGER_CONNECT; SERVICE_STOP | SERVICE_QUERY_STATUS
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p .r0'
  ${If} $0 == 0
    Return
  ${EndIf}
  System::Call 'advapi32::OpenServiceW(p r0, w "VeltoraService", i 0x24) p .r1'
  ${If} $1 != 0
    ; SERVICE_STATUS: seven DWORDs, the state second.
    System::Call '*(i 0, i 0, i 0, i 0, i 0, i 0, i 0) p .r2'
    System::Call 'advapi32::ControlService(p r1, i 1, p r2) i'
    StrCpy $3 0
    ${Do}
      System::Call 'advapi32::QueryServiceStatus(p r1, p r2) i .r4'
      System::Call '*$2(i, i .r5)'
      ${If} $4 = 0
      ${OrIf} $5 = 1
        ${Break}
      ${EndIf}
      Sleep 250
      IntOp $3 $3 + 1
    ${LoopUntil} $3 >= 120
    System::Free $2
    System::Call 'advapi32::CloseServiceHandle(p r1)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p r0)'
FunctionEnd

; Adds one entry to the key's access list: the local Users group (by its
; well-known SID, whatever the Windows language calls it) may read and write
; the values, which is what the program asks for (KEY_READ | KEY_WRITE). The
; key's other entries, inherited ones included, stay as they are.
Function GrantUsersWriteAccess
  ; The 64-bit view's name of the key, for the named-object security calls.
  StrCpy $5 "MACHINE\${SETTINGS_KEY}"
  ; GetNamedSecurityInfoW(name, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, ...)
  System::Call 'advapi32::GetNamedSecurityInfoW(w r5, i 4, i 4, p 0, p 0, *p .r6, p 0, *p .r7) i .r0'
  ${If} $0 <> 0
    DetailPrint "$(NoWriteAccess)"
    Return
  ${EndIf}
  System::Call 'advapi32::ConvertStringSidToSidW(w "S-1-5-32-545", *p .r8) i .r0'
  ; EXPLICIT_ACCESS_W in its 64-bit layout: permissions, GRANT_ACCESS,
  ; NO_INHERITANCE, padding; TRUSTEE_W: no multiple trustee, NO_MULTIPLE_TRUSTEE,
  ; TRUSTEE_IS_SID, TRUSTEE_IS_WELL_KNOWN_GROUP, padding, the SID.
  System::Call '*(i 0x2001F, i 1, i 0, i 0, p 0, i 0, i 0, i 5, i 0, p r8) p .r9'
  System::Call 'advapi32::SetEntriesInAclW(i 1, p r9, p r6, *p .r1) i .r0'
  ${If} $0 = 0
    System::Call 'advapi32::SetNamedSecurityInfoW(w r5, i 4, i 4, p 0, p 0, p r1, p 0) i .r0'
    System::Call 'kernel32::LocalFree(p r1)'
  ${EndIf}
  System::Free $9
  System::Call 'kernel32::LocalFree(p r8)'
  System::Call 'kernel32::LocalFree(p r7)'
  ${If} $0 <> 0
    DetailPrint "$(NoWriteAccess)"
  ${EndIf}
FunctionEnd

; ---- uninstall -----------------------------------------------------------------

Section "!un.$(ProgramSection)" SecUnProgram
  SectionIn RO
  SetRegView 64
  SetShellVarContext all

  Call un.StopVeltora
  ; Stops and deletes the service and its event source, if installed.
  ${If} ${FileExists} "$INSTDIR\VeltoraService.exe"
    ExecWait '"$INSTDIR\VeltoraService.exe" --uninstall'
  ${EndIf}
  DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  Delete /REBOOTOK "$INSTDIR\VeltoraService.exe"
  Delete "$INSTDIR\veltora-config.exe"
  Delete /REBOOTOK "$INSTDIR\Veltora.exe"
  Delete /REBOOTOK "$INSTDIR\Veltora.exe.new"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  ; Said, and in the exit code (seen by a caller that waits, with _?=, when
  ; the uninstaller itself stays in the folder: that alone asks no restart).
  ${If} ${RebootFlag}
    RMDir /REBOOTOK "$INSTDIR"
    StrCpy $1 "$INSTDIR\Veltora.exe"
    DetailPrint "$(UnRestartNeeded)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(UnRestartNeeded)" /SD IDOK
    SetErrorLevel ${ERROR_SUCCESS_REBOOT_REQUIRED}
  ${Else}
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd

; Off unless chosen (or /REMOVESETTINGS): a reinstallation finds the
; settings as they were.
Section /o "un.$(SettingsSection)" SecUnSettings
  SetRegView 64
  DeleteRegKey HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "Software\Orlan"
SectionEnd

Function un.onInit
  SetRegView 64
  !insertmacro LANGUAGE_FROM_COMMAND_LINE "un."
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecUnSettings}
  ${EndIf}
FunctionEnd
