; The setup program of Huewhirl Build 3: puts vis_hwb3.dll into the player's visualization
; folder, with an uninstaller and an entry in Add/Remove Programs. Built by
; scripts/make-setup, which passes VERSION (as shown), VERSION_NUMBER (four numbers, for the
; version resource), DLL (the file to ship) and OUTFILE.
;
; Command line (besides the usual /S and /D=FOLDER, which must come last; FOLDER may be quoted):
;   /ACTIVATE   in silent mode, also make Huewhirl the player's visualization (the last page
;               offers it otherwise)
; Status: 0 installed; 1 cancelled; 2 no winamp.exe in the folder; 3 the player is running
; and was not closed.
; The uninstaller's status: 0 removed; 1 cancelled; 3 the player is running (nothing
; removed); 4 a file could not be removed (named in the details; the entry stays).

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

!ifndef VERSION | VERSION_NUMBER | DLL | OUTFILE
  !error "scripts/make-setup defines VERSION, VERSION_NUMBER, DLL and OUTFILE"
!endif

!define PRODUCT "Huewhirl Build 3"
!define PUBLISHER "The Huewhirl Build 3 developers"
!define UNINSTALLER "vis_hwb3-uninstall.exe"
; Our own entry in Add/Remove Programs, and the player's, where it says where it lives.
!define ENTRY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define PLAYER_ENTRY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Winamp"
; One key per player installed into (numbered): Player (its folder), VisDir (where the copy
; is), and once Huewhirl was made its visualization: WinampIni (the file changed),
; Activated, IniMade (there was no winamp.ini), OldName and OldNum (the choice before).
!define COPIES "${ENTRY}\Copies"
; The class of the player's main window: while it exists, the player may hold the DLL.
!define PLAYER_CLASS "Winamp v1.x"
; The section the plug-in keeps its window's place and size in, in plugin.ini (its keys are
; those of settings/geometry.cpp).
!define SETTINGS_SECTION "Huewhirl Build 3"
; The folder page's text above the folder, which also says why Next is disabled.
!define IDC_INTROTEXT 1006

!define EXIT_NO_PLAYER 2
!define EXIT_PLAYER_RUNNING 3
!define EXIT_NOT_REMOVED 4

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
; No default: .onInit looks the player up unless /D named a folder.
InstallDir ""
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_NUMBER}"
VIFileVersion "${VERSION_NUMBER}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup (Winamp visualization)"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

Var VisDir     ; where the DLL goes: the player's Plugins, or its VisDir
Var WinampIni  ; the player's settings: beside winamp.exe, or where its paths.ini says
Var Copy       ; this player's key under COPIES
Var Activate   ; 1: make Huewhirl the player's visualization
Var Found      ; 1: a registered player was found (the folder page's hint)

!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!define MUI_ABORTWARNING

!define TEXT_FOLDER "Setup puts vis_hwb3.dll into the visualization folder of the Winamp installed in the folder below (its Plugins folder, or the one its settings name), with an uninstaller beside it."
!define TEXT_NOT_FOUND "Setup found no Winamp on this computer. Choose the folder Winamp is installed in: the one that holds winamp.exe."
!define TEXT_NO_PLAYER "There is no winamp.exe in this folder. Choose the folder Winamp is installed in: the one that holds winamp.exe (not its Plugins folder)."

!define MUI_PAGE_HEADER_TEXT "Choose Winamp's Folder"
!define MUI_PAGE_HEADER_SUBTEXT "Choose the folder Winamp is installed in: $(^NameDA) goes into its visualization folder."
!define MUI_DIRECTORYPAGE_TEXT_TOP "${TEXT_FOLDER}"
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Winamp's folder (the one that holds winamp.exe)"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "${PRODUCT} is installed in $VisDir. Choose it among Winamp's visualization plug-ins, or let Setup make it the one Winamp starts (uninstalling gives Winamp back the one it has now)."
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Make ${PRODUCT} Winamp's visualization"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION ChooseVisualization
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "Removes vis_hwb3.dll, this uninstaller and Huewhirl's section of plugin.ini from Winamp's visualization folder below (and from any other Winamp's it was installed for), and gives Winamp back the visualization it had before, unless another was chosen since. Winamp's own files and other plug-ins stay."
!define MUI_UNCONFIRMPAGE_TEXT_LOCATION "Winamp's visualization folder, where Huewhirl is:"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

LangString ^DirBrowseText ${LANG_ENGLISH} "Select the folder Winamp is installed in (the one that holds winamp.exe):"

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

; $0: an INI file, deleted when it holds no setting (nothing but blank lines and section
; names), as a settings file is left once its last section is taken out.
!macro TIDY_INI un
Function ${un}TidyIni
  ClearErrors
  FileOpen $1 $0 r
  ${IfThen} ${Errors} ${|} Return ${|}
  ${Do}
    ClearErrors
    FileRead $1 $2
    ${If} ${Errors}
      FileClose $1
      Delete $0
      DetailPrint "Removed $0: it held nothing else"
      Return
    ${EndIf}
    ; The line's first character but spaces and tabs.
    ${Do}
      StrCpy $3 $2 1
      ${If} $3 == " "
      ${OrIf} $3 == "$\t"
        StrCpy $2 $2 "" 1
      ${Else}
        ${ExitDo}
      ${EndIf}
    ${Loop}
    ${IfNot} $3 == ""
    ${AndIfNot} $3 == "$\r"
    ${AndIfNot} $3 == "$\n"
    ${AndIfNot} $3 == "["
      ${ExitDo}
    ${EndIf}
  ${Loop}
  FileClose $1
FunctionEnd
!macroend
!insertmacro TIDY_INI ""
!insertmacro TIDY_INI "un."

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

; $0: the setup program's command line; $0 afterwards: the folder /D= names, quotes taken
; off, or "" without /D=.
Function GivenFolder
  StrCpy $1 0
  ${Do}
    StrCpy $2 $0 3 $1
    ${If} $2 == ""
      StrCpy $0 ""
      Return
    ${EndIf}
    IntOp $3 $1 - 1
    StrCpy $3 $0 1 $3
    ${If} $1 = 0
    ${OrIf} $3 == " "
    ${OrIf} $3 == '"'
      StrCmpS $2 "/D=" 0 +2
        ${ExitDo}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  ; /D="FOLDER", or "/D=FOLDER" as a whole.
  IntOp $1 $1 + 3
  StrCpy $0 $0 "" $1
  StrCpy $1 $0 1
  ${IfThen} $1 == '"' ${|} StrCpy $0 $0 "" 1 ${|}
  StrCpy $1 $0 1 -1
  ${IfThen} $1 == '"' ${|} StrCpy $0 $0 -1 ${|}
FunctionEnd

; Sets $INSTDIR to the player's folder: where its uninstaller is, else where it says it is,
; else the default one (which the folder page and silent mode then check like any other).
Function FindPlayer
  StrCpy $Found 1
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
  StrCpy $Found 0
  StrCpy $INSTDIR "$PROGRAMFILES\Winamp"
FunctionEnd

; $0: a path; $0 afterwards: each {N} in it replaced by the shell folder of CSIDL number N.
Function ExpandFolderNumbers
  StrCpy $1 0
  ${Do}
    StrCpy $2 $0 1 $1
    ${IfThen} $2 == "" ${|} Return ${|}
    ${If} $2 == "{"
      ; $3: the index of the closing brace (or of the end).
      IntOp $3 $1 + 1
      ${Do}
        StrCpy $2 $0 1 $3
        ${IfThen} $2 == "}" ${|} ${ExitDo} ${|}
        ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
        IntOp $3 $3 + 1
      ${Loop}
      ${If} $2 == "}"
        IntOp $4 $3 - $1
        IntOp $4 $4 - 1
        IntOp $5 $1 + 1
        StrCpy $4 $0 $4 $5
        System::Call 'shell32::SHGetSpecialFolderPathW(p 0, t .r5, i r4, i 0) i .r6'
        ${If} $6 <> 0
          StrCpy $2 $0 $1
          IntOp $6 $3 + 1
          StrCpy $6 $0 "" $6
          StrCpy $0 "$2$5$6"
          StrLen $5 $5
          IntOp $1 $1 + $5
          ${Continue}
        ${EndIf}
      ${EndIf}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
FunctionEnd

; Sets $WinampIni: winamp.ini in the folder paths.ini beside winamp.exe names (inidir, in
; [Winamp]: {N} shell folders, %VARIABLES%, absolute or relative to the player's folder),
; and in the player's folder when there is none or it names a folder that does not exist.
Function LocateSettings
  StrCpy $WinampIni "$INSTDIR\winamp.ini"
  ReadINIStr $0 "$INSTDIR\paths.ini" "Winamp" "inidir"
  ${IfThen} $0 == "" ${|} Return ${|}
  Call ExpandFolderNumbers
  ExpandEnvStrings $0 $0
  StrCpy $1 $0 1 1
  StrCpy $2 $0 1
  ${If} $1 != ":"
  ${AndIf} $2 != "\"
    StrCpy $0 "$INSTDIR\$0"
  ${EndIf}
  StrCpy $1 $0 1 -1
  ${IfThen} $1 == "\" ${|} StrCpy $0 $0 -1 ${|}
  ${If} ${FileExists} "$0\*.*"
    StrCpy $WinampIni "$0\winamp.ini"
  ${Else}
    DetailPrint "paths.ini names $0, which does not exist: Winamp's settings are taken from its own folder"
  ${EndIf}
FunctionEnd

; The player's visualization folder: its settings' VisDir when that folder exists, else Plugins.
Function FindVisDir
  Call LocateSettings
  ReadINIStr $0 $WinampIni "Winamp" "VisDir"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\*.*"
    StrCpy $VisDir $0
  ${Else}
    StrCpy $VisDir "$INSTDIR\Plugins"
  ${EndIf}
FunctionEnd

; $0: a file; $0 afterwards: its size in KiB, rounded up (0 if it cannot be read).
Function FileKiB
  ClearErrors
  FileOpen $1 $0 r
  ${If} ${Errors}
    StrCpy $0 0
    Return
  ${EndIf}
  FileSeek $1 0 END $0
  FileClose $1
  IntOp $0 $0 + 1023
  IntOp $0 $0 / 1024
FunctionEnd

Function .onInit
  StrCpy $Activate 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ACTIVATE" $1
  ${IfNot} ${Errors}
    StrCpy $Activate 1
  ${EndIf}
  StrCpy $Found 1
  ; NSIS takes /D= off $CMDLINE, and drops a quoted folder: the command line as given.
  System::Call 'kernel32::GetCommandLineW() t .r0'
  Call GivenFolder
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${Else}
    Call FindPlayer
  ${EndIf}
  ${If} ${Silent}
    ${IfNot} ${FileExists} "$INSTDIR\winamp.exe"
      SetErrorLevel ${EXIT_NO_PLAYER}
      Abort
    ${EndIf}
    Call WaitForPlayerClosed
  ${EndIf}
  ; "Space required" and Add/Remove's size both count the uninstaller too: a copy written
  ; here says how large.
  InitPluginsDir
  WriteUninstaller "$PLUGINSDIR\${UNINSTALLER}"
  StrCpy $0 "$PLUGINSDIR\${UNINSTALLER}"
  Call FileKiB
  Delete "$PLUGINSDIR\${UNINSTALLER}"
  SectionGetSize 0 $1
  IntOp $1 $1 + $0
  SectionSetSize 0 $1
FunctionEnd

; $0: the text above the folder, when the folder page is up.
Function ShowFolderHint
  FindWindow $1 "#32770" "" $HWNDPARENT
  ${IfThen} $1 = 0 ${|} Return ${|}
  GetDlgItem $1 $1 ${IDC_INTROTEXT}
  SendMessage $1 ${WM_SETTEXT} 0 "STR:$0"
FunctionEnd

; The folder page's Next button is enabled only on the player's folder; the text above the
; folder says why it is not.
Function .onVerifyInstDir
  ${If} ${FileExists} "$INSTDIR\winamp.exe"
    StrCpy $0 "${TEXT_FOLDER}"
    Call ShowFolderHint
    Return
  ${EndIf}
  ${If} $Found = 0
  ${AndIf} $INSTDIR == "$PROGRAMFILES\Winamp"
    StrCpy $0 "${TEXT_NOT_FOUND}"
  ${Else}
    StrCpy $0 "${TEXT_NO_PLAYER}"
  ${EndIf}
  Call ShowFolderHint
  Abort
FunctionEnd

Function DirectoryLeave
  Call WaitForPlayerClosed
FunctionEnd

; Sets $Copy to this player's key, a new one if none is its yet.
Function FindCopy
  StrCpy $1 0
  ${Do}
    EnumRegKey $2 HKLM "${COPIES}" $1
    ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    ReadRegStr $3 HKLM "${COPIES}\$2" "Player"
    ${If} $3 == $INSTDIR
      StrCpy $Copy "${COPIES}\$2"
      Return
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  StrCpy $1 1
  ${Do}
    ReadRegStr $3 HKLM "${COPIES}\$1" "VisDir"
    ${IfThen} $3 == "" ${|} ${ExitDo} ${|}
    IntOp $1 $1 + 1
  ${Loop}
  StrCpy $Copy "${COPIES}\$1"
FunctionEnd

; $0: the folder this player's copy was in before its VisDir changed: the copy goes, and
; its settings move into $VisDir's plugin.ini.
Function MoveCopy
  Delete "$0\vis_hwb3.dll"
  Delete "$0\${UNINSTALLER}"
  DetailPrint "Moved from $0"
  ${IfNot} ${FileExists} "$0\plugin.ini"
    Return
  ${EndIf}
  StrCpy $R0 "$0\plugin.ini"
  !macro MOVE_SETTING key
    ClearErrors
    ReadINIStr $R1 $R0 "${SETTINGS_SECTION}" "${key}"
    ${IfNot} ${Errors}
      WriteINIStr "$VisDir\plugin.ini" "${SETTINGS_SECTION}" "${key}" $R1
    ${EndIf}
  !macroend
  !insertmacro MOVE_SETTING screen_x
  !insertmacro MOVE_SETTING screen_y
  !insertmacro MOVE_SETTING screen_w
  !insertmacro MOVE_SETTING screen_h
  FlushINI "$VisDir\plugin.ini"
  DeleteINISec $R0 "${SETTINGS_SECTION}"
  FlushINI $R0
  StrCpy $0 $R0
  Call TidyIni
FunctionEnd

; Makes Huewhirl the player's visualization, keeping in this player's key the choice it
; replaces (unless an earlier install already made it Huewhirl: that key holds the choice
; before, still).
Function ChooseVisualization
  ReadINIStr $1 $WinampIni "Winamp" "visplugin_name"
  ReadRegDWORD $0 HKLM $Copy "Activated"
  ReadRegStr $2 HKLM $Copy "WinampIni"
  ${If} $0 <> 1
  ${OrIf} $1 != "vis_hwb3.dll"
  ${OrIf} $2 != $WinampIni
    WriteRegStr HKLM $Copy "WinampIni" $WinampIni
    WriteRegDWORD HKLM $Copy "Activated" 1
    ${If} ${FileExists} $WinampIni
      WriteRegDWORD HKLM $Copy "IniMade" 0
    ${Else}
      WriteRegDWORD HKLM $Copy "IniMade" 1
    ${EndIf}
    WriteRegStr HKLM $Copy "OldName" $1
    ReadINIStr $1 $WinampIni "Winamp" "visplugin_num"
    WriteRegStr HKLM $Copy "OldNum" $1
  ${EndIf}
  WriteINIStr $WinampIni "Winamp" "visplugin_name" "vis_hwb3.dll"
  WriteINIStr $WinampIni "Winamp" "visplugin_num" "0"
  FlushINI $WinampIni
  DetailPrint "Winamp's visualization: ${PRODUCT}"
FunctionEnd

Section
  Call FindVisDir
  Call FindCopy
  SetOutPath $VisDir
  File "/oname=vis_hwb3.dll" "${DLL}"
  WriteUninstaller "$VisDir\${UNINSTALLER}"
  ; The player's VisDir has changed since an earlier install: the copy moves. Other
  ; players' copies stay theirs.
  ReadRegStr $0 HKLM $Copy "VisDir"
  ${If} $0 != ""
  ${AndIf} $0 != $VisDir
    Call MoveCopy
  ${EndIf}
  WriteRegStr HKLM $Copy "Player" $INSTDIR
  WriteRegStr HKLM $Copy "VisDir" $VisDir

  SectionGetSize 0 $2
  WriteRegStr HKLM "${ENTRY}" "DisplayName" "${PRODUCT} (Winamp visualization)"
  WriteRegStr HKLM "${ENTRY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${ENTRY}" "Publisher" "${PUBLISHER}"
  WriteRegDWORD HKLM "${ENTRY}" "EstimatedSize" $2
  ; Run in place (_?=), so that whoever runs it gets its status once it is done.
  WriteRegStr HKLM "${ENTRY}" "UninstallString" '"$VisDir\${UNINSTALLER}" _?=$VisDir'
  WriteRegStr HKLM "${ENTRY}" "QuietUninstallString" '"$VisDir\${UNINSTALLER}" /S _?=$VisDir'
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
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/CLEANUP" $1
  ${IfNot} ${Errors}
    Call un.CleanUp
    Quit
  ${EndIf}
  Call un.WaitForPlayerClosed
FunctionEnd

; $R7: a copy's key. Gives the player back the visualization it had before Huewhirl was made
; its own, while its winamp.ini still names Huewhirl; a winamp.ini made only for that goes.
Function un.RestoreChoice
  ReadRegDWORD $0 HKLM $R7 "Activated"
  ${IfThen} $0 <> 1 ${|} Return ${|}
  ReadRegStr $R2 HKLM $R7 "WinampIni"
  ReadINIStr $1 $R2 "Winamp" "visplugin_name"
  ${If} $1 != "vis_hwb3.dll"
    DetailPrint "Winamp's visualization was chosen since ($1): kept"
    Return
  ${EndIf}
  !macro RESTORE_SETTING key value
    ReadRegStr $1 HKLM $R7 "${value}"
    ${If} $1 == ""
      DeleteINIStr $R2 "Winamp" "${key}"
    ${Else}
      WriteINIStr $R2 "Winamp" "${key}" $1
    ${EndIf}
  !macroend
  !insertmacro RESTORE_SETTING visplugin_name OldName
  !insertmacro RESTORE_SETTING visplugin_num OldNum
  FlushINI $R2
  DetailPrint "Winamp's visualization given back in $R2"
  ReadRegDWORD $0 HKLM $R7 "IniMade"
  ${If} $0 = 1
    StrCpy $0 $R2
    Call un.TidyIni
  ${EndIf}
FunctionEnd

; $R1: a folder with a copy; $R7: its key, or "". $R0 afterwards: 1 if removed, 0 if the
; DLL could not be (then nothing else of it was touched).
Function un.RemoveCopy
  StrCpy $R0 0
  Delete "$R1\vis_hwb3.dll"
  ${If} ${FileExists} "$R1\vis_hwb3.dll"
    DetailPrint "Could not remove $R1\vis_hwb3.dll: close the program that holds it and uninstall again"
    Return
  ${EndIf}
  ${If} ${FileExists} "$R1\plugin.ini"
    DeleteINISec "$R1\plugin.ini" "${SETTINGS_SECTION}"
    FlushINI "$R1\plugin.ini"
    StrCpy $0 "$R1\plugin.ini"
    Call un.TidyIni
  ${EndIf}
  ${If} $R7 != ""
    Call un.RestoreChoice
  ${EndIf}
  ; This uninstaller itself, when it runs in place, goes last.
  ${If} "$R1\${UNINSTALLER}" != $EXEPATH
    Delete "$R1\${UNINSTALLER}"
  ${EndIf}
  StrCpy $R0 1
FunctionEnd

; Run in place, this uninstaller cannot delete its own file while it runs. Started without
; _?=, a copy of it runs from the temporary folder (NSIS's own way): that copy, given
; /CLEANUP, deletes this file once this process has ended, and ends.
Function un.RemoveSelf
  Exec '"$EXEPATH" /CLEANUP'
FunctionEnd

Function un.CleanUp
  ${For} $0 1 300
    Delete "$INSTDIR\${UNINSTALLER}"
    ${IfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
      Return
    ${EndIf}
    Sleep 100
  ${Next}
FunctionEnd

; The uninstaller lives beside a copy, so $INSTDIR is a visualization folder. Every copy
; the entry lists goes, each with its section of plugin.ini and its player's choice given
; back; the player's files and the other sections of plugin.ini stay.
Section Uninstall
  StrCpy $R4 0  ; 1: a copy could not be removed
  StrCpy $R5 0  ; the index of the next key
  StrCpy $R6 0  ; 1: $INSTDIR was among them
  ${Do}
    EnumRegKey $R3 HKLM "${COPIES}" $R5
    ${IfThen} $R3 == "" ${|} ${ExitDo} ${|}
    StrCpy $R7 "${COPIES}\$R3"
    ReadRegStr $R1 HKLM $R7 "VisDir"
    ${IfThen} $R1 == $INSTDIR ${|} StrCpy $R6 1 ${|}
    Call un.RemoveCopy
    ${If} $R0 = 1
      DeleteRegKey HKLM $R7
    ${Else}
      StrCpy $R4 1
      IntOp $R5 $R5 + 1
    ${EndIf}
  ${Loop}
  ${If} $R6 = 0
    StrCpy $R1 $INSTDIR
    StrCpy $R7 ""
    Call un.RemoveCopy
    ${IfThen} $R0 = 0 ${|} StrCpy $R4 1 ${|}
  ${EndIf}
  ${If} $R4 = 1
    SetErrorLevel ${EXIT_NOT_REMOVED}
    MessageBox MB_OK|MB_ICONEXCLAMATION "Some of ${PRODUCT} could not be removed (see the details). Close the program that holds it and uninstall again." /SD IDOK
    Return
  ${EndIf}
  DeleteRegKey HKLM "${ENTRY}"
  ${If} $EXEPATH == "$INSTDIR\${UNINSTALLER}"
    Call un.RemoveSelf
  ${EndIf}
SectionEnd
