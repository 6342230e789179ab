; The setup program of Huewhirl Build 3: puts vis_hwb3.dll into the player's visualization
; folder, with an uninstaller and an entry in Add/Remove Programs. Built by
; scripts/make-setup, which passes VERSION, DLL (the file to ship) and OUTFILE.
;
; Command line (besides the usual /S and /D=FOLDER, which must come last):
;   /ACTIVATE   in silent mode, also make Huewhirl the player's visualization (the last page
;               offers it otherwise)
; Status: 0 installed; 1 cancelled; 2 no winamp.exe in the folder; 3 the player is running
; and was not closed.

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!ifndef VERSION | DLL | OUTFILE
  !error "scripts/make-setup defines VERSION, DLL and OUTFILE"
!endif

!define PRODUCT "Huewhirl Build 3"
!define PUBLISHER "The Huewhirl Build 3 developers"
!define UNINSTALLER "vis_hwb3-uninstall.exe"
; Our own entry in Add/Remove Programs, and the player's, where it says where it lives.
!define ENTRY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define PLAYER_ENTRY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Winamp"
; The class of the player's main window: while it exists, the player may hold the DLL.
!define PLAYER_CLASS "Winamp v1.x"
; The section the plug-in keeps its window's place and size in, in plugin.ini.
!define SETTINGS_SECTION "Huewhirl Build 3"

!define EXIT_NO_PLAYER 2
!define EXIT_PLAYER_RUNNING 3

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
; No default: .onInit looks the player up unless /D named a folder.
InstallDir ""
ShowInstDetails show
ShowUninstDetails show

Var VisDir     ; where the DLL goes: the player's Plugins, or its VisDir
Var Activate   ; 1: make Huewhirl the player's visualization

!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!define MUI_ABORTWARNING

!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup installs ${PRODUCT} into the visualization folder of the Winamp installed in the folder below. Setup goes on only where the folder holds winamp.exe: if Winamp is installed elsewhere, choose its folder."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Winamp's folder"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "${PRODUCT} is installed in $VisDir. Choose it among Winamp's visualization plug-ins, or let Setup make it the one Winamp starts."
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Make ${PRODUCT} Winamp's visualization"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION ChooseVisualization
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Retry until the player is closed; cancel (the answer in silent mode) ends the program.
!macro WAIT_FOR_PLAYER_CLOSED un
Function ${un}WaitForPlayerClosed
  retry:
    FindWindow $0 "${PLAYER_CLASS}"
    StrCmp $0 0 closed
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Winamp is running. Close it, then choose Retry: its visualization plug-in cannot be replaced or removed while Winamp has it loaded." /SD IDCANCEL IDRETRY retry
    SetErrorLevel ${EXIT_PLAYER_RUNNING}
    Quit
  closed:
FunctionEnd
!macroend
!insertmacro WAIT_FOR_PLAYER_CLOSED ""
!insertmacro WAIT_FOR_PLAYER_CLOSED "un."

; $0: a command line; $0 afterwards: the program it starts, without quotes or arguments.
Function ProgramOfCommand
  StrCpy $1 $0 1
  ${If} $1 == '"'
    StrCpy $0 $0 "" 1
    StrCpy $2 0
    ${Do}
      StrCpy $1 $0 1 $2
      ${IfThen} $1 == '"' ${|} ${ExitDo} ${|}
      ${IfThen} $1 == "" ${|} ${ExitDo} ${|}
      IntOp $2 $2 + 1
    ${Loop}
    StrCpy $0 $0 $2
  ${EndIf}
FunctionEnd

; Sets $INSTDIR to the player's folder: where its uninstaller is, else where it says it is,
; else the default one (which the folder page and silent mode then check like any other).
Function FindPlayer
  ReadRegStr $0 HKLM "${PLAYER_ENTRY}" "UninstallString"
  ${If} $0 != ""
    Call ProgramOfCommand
    ${GetParent} $0 $0
    ${If} ${FileExists} "$0\winamp.exe"
      StrCpy $INSTDIR $0
      Return
    ${EndIf}
  ${EndIf}
  ReadRegStr $0 HKCU "Software\Winamp" ""
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\winamp.exe"
    StrCpy $INSTDIR $0
    Return
  ${EndIf}
  StrCpy $INSTDIR "$PROGRAMFILES\Winamp"
FunctionEnd

; The player's visualization folder: its settings' VisDir when that folder exists, else Plugins.
Function FindVisDir
  ReadINIStr $0 "$INSTDIR\winamp.ini" "Winamp" "VisDir"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\*.*"
    StrCpy $VisDir $0
  ${Else}
    StrCpy $VisDir "$INSTDIR\Plugins"
  ${EndIf}
FunctionEnd

Function .onInit
  StrCpy $Activate 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ACTIVATE" $1
  ${IfNot} ${Errors}
    StrCpy $Activate 1
  ${EndIf}
  ${If} $INSTDIR == ""
    Call FindPlayer
  ${EndIf}
  ${If} ${Silent}
    ${IfNot} ${FileExists} "$INSTDIR\winamp.exe"
      SetErrorLevel ${EXIT_NO_PLAYER}
      Abort
    ${EndIf}
    Call WaitForPlayerClosed
  ${EndIf}
FunctionEnd

; The folder page's Next button is enabled only on the player's folder.
Function .onVerifyInstDir
  ${IfNot} ${FileExists} "$INSTDIR\winamp.exe"
    Abort
  ${EndIf}
FunctionEnd

Function DirectoryLeave
  Call WaitForPlayerClosed
FunctionEnd

; $0: a file; $0 afterwards: its size in bytes (0 if it cannot be read).
Function FileSize
  ClearErrors
  FileOpen $1 $0 r
  ${If} ${Errors}
    StrCpy $0 0
    Return
  ${EndIf}
  FileSeek $1 0 END $0
  FileClose $1
FunctionEnd

Function ChooseVisualization
  WriteINIStr "$INSTDIR\winamp.ini" "Winamp" "visplugin_name" "vis_hwb3.dll"
  WriteINIStr "$INSTDIR\winamp.ini" "Winamp" "visplugin_num" "0"
  FlushINI "$INSTDIR\winamp.ini"
  DetailPrint "Winamp's visualization: ${PRODUCT}"
FunctionEnd

Section
  Call FindVisDir
  ; An earlier version installed into another folder (the player's VisDir has changed
  ; since): only one copy stays, the one the entry below names.
  ReadRegStr $0 HKLM "${ENTRY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 != $VisDir
    Delete "$0\vis_hwb3.dll"
    Delete "$0\${UNINSTALLER}"
  ${EndIf}

  SetOutPath $VisDir
  File "/oname=vis_hwb3.dll" "${DLL}"
  WriteUninstaller "$VisDir\${UNINSTALLER}"

  StrCpy $0 "$VisDir\vis_hwb3.dll"
  Call FileSize
  StrCpy $2 $0
  StrCpy $0 "$VisDir\${UNINSTALLER}"
  Call FileSize
  IntOp $2 $2 + $0
  IntOp $2 $2 + 1023
  IntOp $2 $2 / 1024
  WriteRegStr HKLM "${ENTRY}" "DisplayName" "${PRODUCT} (Winamp visualization)"
  WriteRegStr HKLM "${ENTRY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${ENTRY}" "Publisher" "${PUBLISHER}"
  WriteRegDWORD HKLM "${ENTRY}" "EstimatedSize" $2
  WriteRegStr HKLM "${ENTRY}" "UninstallString" '"$VisDir\${UNINSTALLER}"'
  WriteRegStr HKLM "${ENTRY}" "QuietUninstallString" '"$VisDir\${UNINSTALLER}" /S'
  WriteRegStr HKLM "${ENTRY}" "InstallLocation" "$VisDir"
  WriteRegStr HKLM "${ENTRY}" "DisplayIcon" "$VisDir\vis_hwb3.dll,0"
  WriteRegDWORD HKLM "${ENTRY}" "NoModify" 1
  WriteRegDWORD HKLM "${ENTRY}" "NoRepair" 1

  ${If} ${Silent}
  ${AndIf} $Activate = 1
    Call ChooseVisualization
  ${EndIf}
SectionEnd

Function un.onInit
  Call un.WaitForPlayerClosed
FunctionEnd

; The uninstaller lives beside the DLL, so $INSTDIR is the visualization folder. The player's
; files, its settings and the other sections of plugin.ini stay.
Section Uninstall
  Delete "$INSTDIR\vis_hwb3.dll"
  ${If} ${FileExists} "$INSTDIR\plugin.ini"
    DeleteINISec "$INSTDIR\plugin.ini" "${SETTINGS_SECTION}"
    FlushINI "$INSTDIR\plugin.ini"
  ${EndIf}
  Delete "$INSTDIR\${UNINSTALLER}"
  DeleteRegKey HKLM "${ENTRY}"
SectionEnd
