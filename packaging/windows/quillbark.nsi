; The Quillbark installer for Windows: per machine, into Program Files.
; Built by the Windows build's "installer" target:
;   makensis -DVERSION=<version> -DBIN=<programs> -DLICENSES=<licence texts>
;            -DSOURCE=<source folder> -DICON=<icon> -DOUTFILE=<setup.exe>
;            quillbark.nsi
; Silent: setup.exe /S [/SERVICE] [/D=<folder>]; the uninstaller:
; uninstall.exe /S [/REMOVEDATA].
; 64-bit, as the programs are (and as Wine here runs only 64-bit programs).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillbark"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "Quillbark"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Quillbark"
BrandingText "Quillbark ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1043 "ProductName" "Quillbark"
VIAddVersionKey /LANG=1043 "CompanyName" "Quillbark"
VIAddVersionKey /LANG=1043 "FileDescription" "Quillbark installeren"
VIAddVersionKey /LANG=1043 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1043 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1043 "LegalCopyright" "© 2026 Quillbark"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
; Quillbark's licence, the Apache License 2.0, to be read before anything
; is installed.
!insertmacro MUI_PAGE_LICENSE "${SOURCE}\LICENSE"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Dutch"

Section "Quillbark" SecMain
  SectionIn RO
  SetShellVarContext all
  ; A running service and desktop program hold their files: stop them for
  ; the new ones (the service starts again below, the user starts the
  ; desktop program again).
  ${If} ${FileExists} "$INSTDIR\quillbark-agent.exe"
    nsExec::ExecToLog '"$INSTDIR\quillbark-agent.exe" service stop'
    Pop $0
  ${EndIf}
  nsExec::ExecToLog 'taskkill /f /im quillbark.exe'
  Pop $0
  ; The install folder belongs to the administrators, wherever /D= points:
  ; the users may only read and run what it holds, so that nobody but an
  ; administrator changes a program that the system runs as the service.
  ; Before anything is written into it, the new agent (from this
  ; installer's own temporary folder) makes it with these rights in one
  ; step, or makes a folder that someone else made, or whose rights gave
  ; more, anew: no handle opened on the old one then reaches the new one.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\quillbark-agent.exe" "${BIN}\quillbark-agent.exe"
  nsExec::ExecToLog '"$PLUGINSDIR\quillbark-agent.exe" service program-folder "$INSTDIR"'
  Pop $0
  Delete "$PLUGINSDIR\quillbark-agent.exe"
  ${If} $0 != 0
    DetailPrint "De rechten van de installatiemap $INSTDIR zijn niet gezet (status $0); er is niets geïnstalleerd."
    SetErrorLevel 2
    Abort
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "${BIN}\quillbark.exe"
  File "${BIN}\quillbark-agent.exe"
  File "/oname=LICENSE.txt" "${SOURCE}\LICENSE"
  File "/oname=NOTICE.txt" "${SOURCE}\NOTICE"
  SetOutPath "$INSTDIR\licenses"
  File "${LICENSES}\*.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Quillbark.lnk" "$INSTDIR\quillbark.exe" "" "$INSTDIR\quillbark.exe" 0

  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "Quillbark"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Quillbark"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\quillbark.exe,0"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" "$0"
SectionEnd

Section /o "De agent als Windows-service (print ook zonder aangemelde gebruiker)" SecService
  nsExec::ExecToLog '"$INSTDIR\quillbark-agent.exe" service install'
  Pop $0
  ${If} $0 != 0
    DetailPrint "De service is niet geïnstalleerd (status $0)."
    SetErrorLevel 2
  ${Else}
    nsExec::ExecToLog '"$INSTDIR\quillbark-agent.exe" service start'
    Pop $0
    ${If} $0 != 0
      DetailPrint "De service is niet gestart (status $0); zie het log in $APPDATA\Quillbark\logs."
      SetErrorLevel 2
    ${EndIf}
  ${EndIf}
SectionEnd

; The data folder belongs to the machine's administrators: made with its
; rights in one step, or an existing one (perhaps made first by a standard
; user, with links planted in it) taken over and reset. With the service
; ("service install" above) only the administrators may change it; without
; it every account may. An update without the service option removes an
; installed service, which leaves the folder to every account.
Section "-DataFolder"
  ${IfNot} ${SectionIsSelected} ${SecService}
    ClearErrors
    ReadRegDWORD $R1 HKLM "SYSTEM\CurrentControlSet\Services\QuillbarkAgent" "Start"
    ${IfNot} ${Errors}
      nsExec::ExecToLog '"$INSTDIR\quillbark-agent.exe" service uninstall'
      Pop $0
    ${EndIf}
    nsExec::ExecToLog '"$INSTDIR\quillbark-agent.exe" service data-folder shared'
    Pop $0
    ${If} $0 != 0
      DetailPrint "De rechten van de gegevensmap zijn niet gezet (status $0)."
      SetErrorLevel 2
    ${EndIf}
  ${EndIf}
SectionEnd

Function .onInit
  SetRegView 64
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/SERVICE" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecService} ${SF_SELECTED}
  ${EndIf}
  ; An update keeps an installed service (and starts it again).
  ClearErrors
  ReadRegDWORD $R1 HKLM "SYSTEM\CurrentControlSet\Services\QuillbarkAgent" "Start"
  ${IfNot} ${Errors}
    SectionSetFlags ${SecService} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Section "un.Quillbark" UnSecMain
  SectionIn RO
  SetShellVarContext all
  nsExec::ExecToLog '"$INSTDIR\quillbark-agent.exe" service uninstall'
  Pop $0
  ; The desktop program of whoever runs it holds its file.
  nsExec::ExecToLog 'taskkill /f /im quillbark.exe'
  Pop $0
  Delete "$INSTDIR\quillbark.exe"
  Delete "$SMPROGRAMS\Quillbark.lnk"
  DeleteRegKey HKLM "${UNINST_KEY}"
  ; The start at log-on and the window's browser profile of this user.
  DeleteRegValue HKCU "${RUN_KEY}" "quillbark"
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\Quillbark\window"
  RMDir "$LOCALAPPDATA\Quillbark"
SectionEnd

Section /o "un.Ook de gegevens verwijderen (configuratie, logs, printlog)" UnSecData
  SetShellVarContext all
  ; First the administrators' alone, with any links planted in it removed:
  ; the removal then deletes nothing outside it.
  ${If} ${FileExists} "$APPDATA\Quillbark\*.*"
    nsExec::ExecToLog '"$INSTDIR\quillbark-agent.exe" service data-folder service'
    Pop $0
  ${EndIf}
  RMDir /r "$APPDATA\Quillbark"
SectionEnd

; The programs go last: the data's removal above uses the agent.
Section "-un.Programs"
  Delete "$INSTDIR\quillbark-agent.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\NOTICE.txt"
  Delete "$INSTDIR\licenses\*.txt"
  RMDir "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd

Function un.onInit
  SetRegView 64
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${UnSecData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
