; The setup program of Huewhirl Build 3: puts vis_hwb3.dll into the player's visualization
; folder, and an uninstaller and INSTALL.txt into a folder of its own, with an entry in
; Add/Remove Programs. Built by scripts/make-setup, which passes VERSION (as shown),
; VERSION_NUMBER (four numbers, for the version resource), DLL (the file to ship), README
; (INSTALL.txt) and OUTFILE.
;
; Command line (besides the usual /S and /D=FOLDER, which must come last; FOLDER may be quoted):
;   /ACTIVATE   in silent mode, also make Huewhirl the player's visualization (the last page
;               offers it otherwise)
; Status: 0 installed; 1 cancelled; 2 no winamp.exe in the folder; 3 the player is running
; and was not closed; 4 a file could not be written (named in a message and the details).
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

!ifndef VERSION | VERSION_NUMBER | DLL | README | OUTFILE
  !error "scripts/make-setup defines VERSION, VERSION_NUMBER, DLL, README and OUTFILE"
!endif

!define PRODUCT "Huewhirl Build 3"
!define PUBLISHER "The Huewhirl Build 3 developers"
!define SETUP_NAME "vis_hwb3-${VERSION}-setup.exe"
!define UNINSTALLER "vis_hwb3-uninstall.exe"
; The uninstaller's own folder: no player's, so that removing a player and its folder
; leaves a way to uninstall the other players' copies.
!define OWN_FOLDER "$PROGRAMFILES\${PRODUCT}"
; Our own entry in Add/Remove Programs, and the player's, where it says where it lives.
!define ENTRY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define PLAYER_ENTRY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Winamp"
; One key per player installed into (numbered): Player (its folder), VisDir (where the copy
; is), WinampIni (its settings), and once Huewhirl was made its visualization: Activated,
; IniMade (1: there was no winamp.ini; 2: it was empty), OldName and OldNum (the choice
; before).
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
!define EXIT_NOT_WRITTEN 4

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION} Setup"
UninstallCaption "${PRODUCT} ${VERSION} Uninstall"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
; No default: .onInit looks the player up unless /D named a folder.
InstallDir ""
ShowInstDetails show
ShowUninstDetails show
; A file that cannot be written is a failure said, never skipped.
AllowSkipFiles off

VIProductVersion "${VERSION_NUMBER}"
VIFileVersion "${VERSION_NUMBER}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup (Winamp visualization)"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) ${PUBLISHER}"
VIAddVersionKey /LANG=0 "OriginalFilename" "${SETUP_NAME}"
VIAddVersionKey /LANG=0 "InternalName" "${SETUP_NAME}"
; The uninstaller is made with the same resource: its own description and name, in place.
!uninstfinalize '/usr/bin/python3 "${__FILEDIR__}/describe_uninstaller.py" "%1" "FileDescription=${PRODUCT} uninstaller" "OriginalFilename=${UNINSTALLER}" "InternalName=${UNINSTALLER}"' = 0

Var VisDir     ; where the DLL goes: the player's Plugins, or its VisDir
Var WinampIni  ; the player's settings: beside winamp.exe, or where its paths.ini says
Var Copy       ; this player's key under COPIES
Var Activate   ; 1: make Huewhirl the player's visualization
Var Found      ; 1: a registered player was found (the folder page's hint)
Var Notable    ; 1: the details say something the user should read: the Installing page stays
Var RemoveCopy ; 1: the uninstaller runs as NSIS's copy, to be removed once it ends

!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!define MUI_ABORTWARNING

; NSIS refuses a typed folder with forward slashes before .onVerifyInstDir can say why (it
; keeps Next disabled and the text as it was): the text says it beforehand.
!define TEXT_FOLDER "vis_hwb3.dll goes into the visualization folder of this Winamp: its Plugins folder, or the one its settings name. Write the folder with backslashes (\): Next stays disabled on a folder written with forward slashes (/)."
!define TEXT_NOT_FOUND "Setup found no Winamp on this computer. Choose the folder Winamp is installed in: the one that holds winamp.exe."
!define TEXT_NO_PLAYER "There is no winamp.exe in this folder. Choose the folder Winamp is installed in: the one that holds winamp.exe (not its Plugins folder)."

!define MUI_PAGE_HEADER_TEXT "Choose Winamp's Folder"
!define MUI_PAGE_HEADER_SUBTEXT "Which Winamp is $(^NameDA) for?"
!define MUI_DIRECTORYPAGE_TEXT_TOP "${TEXT_FOLDER}"
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Winamp's folder (the one that holds winamp.exe)"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
; The Installing page stays when its details say something to read (SetAutoClose otherwise).
!define MUI_FINISHPAGE_NOAUTOCLOSE
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT} ${VERSION} is installed"
!define MUI_FINISHPAGE_TEXT "${PRODUCT} ${VERSION} is installed in $VisDir. Choose it among Winamp's visualization plug-ins, or let Setup make it the one Winamp starts (uninstalling gives Winamp back the one it has now)."
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Make ${PRODUCT} Winamp's visualization"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION ChooseVisualization
!insertmacro MUI_PAGE_FINISH

; The text's box holds three lines, the label's one short one (at any DPI: they are sized
; in dialog units).
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Removes vis_hwb3.dll and its settings from every Winamp it was installed for, and gives each Winamp back the visualization it had, unless another was chosen since."
!define MUI_UNCONFIRMPAGE_TEXT_LOCATION "Installed in:"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.ConfirmShow
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Not Everything Was Removed"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "A file is held by another program: see the details."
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
; names, after a UTF-8 or UTF-16 byte-order mark), as a settings file is left once its last
; section is taken out; with $5 = "empty", emptied instead (a file that was there empty).
!macro TIDY_INI un
Function ${un}TidyIni
  ClearErrors
  FileOpen $1 $0 r
  ${IfThen} ${Errors} ${|} Return ${|}
  ; $4: "utf16" when the lines are UTF-16 (FileReadUTF16LE), read after the mark.
  StrCpy $4 ""
  FileReadByte $1 $2
  FileReadByte $1 $3
  ${If} $2 = 0xFF
  ${AndIf} $3 = 0xFE
    StrCpy $4 "utf16"
  ${Else}
    FileReadByte $1 $4
    ${If} $2 = 0xEF
    ${AndIf} $3 = 0xBB
    ${AndIf} $4 = 0xBF
      FileSeek $1 3 SET
    ${Else}
      FileSeek $1 0 SET
    ${EndIf}
    StrCpy $4 ""
  ${EndIf}
  ${Do}
    ClearErrors
    ${If} $4 == "utf16"
      FileReadUTF16LE $1 $2
    ${Else}
      FileRead $1 $2
    ${EndIf}
    ${If} ${Errors}
      FileClose $1
      ${If} $5 == "empty"
        FileOpen $1 $0 w
        FileClose $1
        DetailPrint "Emptied $0: it was empty before"
      ${Else}
        Delete $0
        DetailPrint "Removed $0: it held nothing else"
      ${EndIf}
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
  ; C:/Media/Winamp is the same folder to Windows, not to NSIS's own checks.
  StrCpy $1 0
  ${Do}
    StrCpy $2 $0 1 $1
    ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    ${If} $2 == "/"
      StrCpy $2 $0 $1
      IntOp $3 $1 + 1
      StrCpy $3 $0 "" $3
      StrCpy $0 "$2\$3"
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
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
    DetailPrint "paths.ini names $0, which does not exist:"
    DetailPrint "Winamp's settings are taken from its own folder."
    StrCpy $Notable 1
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

; $0: a folder, there or not. $1 afterwards: 1 if a file can be made in it, or in the
; nearest folder above it that is there (where it would be made).
Function CanWriteIn
  StrCpy $2 $0
  ${DoUntil} ${FileExists} "$2\*.*"
    StrCpy $3 $2
    ${GetParent} $2 $2
    ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    ${IfThen} $2 == $3 ${|} ${ExitDo} ${|}
  ${Loop}
  StrCpy $1 0
  System::Call 'kernel32::GetTempFileNameW(w r2, w "hwb", i 0, w .r3) i .r4'
  ${If} $4 <> 0
    Delete $3
    StrCpy $1 1
  ${EndIf}
FunctionEnd

; $0: a file. $1 afterwards: 1 if it is there and cannot be opened for writing with no
; sharing: a program has it open (a player another user runs, one that loaded it), or it
; is read-only. Windows has no other way to say who holds it.
Function IsHeld
  StrCpy $1 0
  ${IfNot} ${FileExists} $0
    Return
  ${EndIf}
  System::Call 'kernel32::CreateFileW(w r0, i 0x40000000, i 0, p 0, i 3, i 0, p 0) i .r2'
  ${If} $2 = -1
    StrCpy $1 1
  ${Else}
    System::Call 'kernel32::CloseHandle(i r2)'
  ${EndIf}
FunctionEnd

; $0, $1: two files. $2 afterwards: 1 if both can be read and hold the same bytes.
Function SameBytes
  StrCpy $2 0
  System::Call 'kernel32::CreateFileW(w r0, i 0x80000000, i 7, p 0, i 3, i 0, p 0) i .r3'
  ${IfThen} $3 = -1 ${|} Return ${|}
  System::Call 'kernel32::CreateFileW(w r1, i 0x80000000, i 7, p 0, i 3, i 0, p 0) i .r4'
  ${If} $4 = -1
    System::Call 'kernel32::CloseHandle(i r3)'
    Return
  ${EndIf}
  System::Call 'kernel32::GetFileSize(i r3, p 0) i .r5'
  System::Call 'kernel32::GetFileSize(i r4, p 0) i .r6'
  ${If} $5 = $6
  ${AndIf} $5 > 0
    System::Alloc $5
    Pop $7
    System::Alloc $5
    Pop $8
    System::Call 'kernel32::ReadFile(i r3, p r7, i r5, *i .r9, p 0) i .r6'
    ${If} $6 <> 0
    ${AndIf} $9 = $5
      System::Call 'kernel32::ReadFile(i r4, p r8, i r5, *i .r9, p 0) i .r6'
      ${If} $6 <> 0
      ${AndIf} $9 = $5
        System::Call 'msvcrt::memcmp(p r7, p r8, i r5) i .r6'
        ${IfThen} $6 = 0 ${|} StrCpy $2 1 ${|}
      ${EndIf}
    ${EndIf}
    System::Free $7
    System::Free $8
  ${EndIf}
  System::Call 'kernel32::CloseHandle(i r3)'
  System::Call 'kernel32::CloseHandle(i r4)'
FunctionEnd

; $0: a file Setup could not write, $1: why. Says so and ends with the status of its own,
; before anything is recorded.
Function NotWritten
  DetailPrint "Could not write $0:"
  DetailPrint "$1"
  MessageBox MB_OK|MB_ICONSTOP "Setup could not write $0: $1 ${PRODUCT} is not installed." /SD IDOK
  SetErrorLevel ${EXIT_NOT_WRITTEN}
  Quit
FunctionEnd

; $0: where a file goes, $1: the file Setup holds in $PLUGINSDIR. Copies it, and reads the
; copy back: the same size and bytes, or the failure is said and Setup ends.
Function PlaceFile
  System::Call 'kernel32::CopyFileW(w r1, w r0, i 0) i .r2'
  ${If} $2 = 0
    StrCpy $1 "another program has it open, or the folder cannot be written."
    Call NotWritten
  ${EndIf}
  Call SameBytes
  ${If} $2 <> 1
    StrCpy $1 "what is there is not the file Setup wrote."
    Call NotWritten
  ${EndIf}
  DetailPrint "Installed $0"
FunctionEnd

; Before anything is written: the folders can be written, and no program holds the DLL.
; Retry, or cancel (the answer in silent mode): status 4, nothing written.
Function CheckWritable
  Call FindVisDir
  Call FindCopy
  ${ForEach} $R0 0 1 + 1
    ${If} $R0 = 0
      StrCpy $0 $VisDir
    ${Else}
      StrCpy $0 "${OWN_FOLDER}"
    ${EndIf}
    ${Do}
      Call CanWriteIn
      ${IfThen} $1 = 1 ${|} ${ExitDo} ${|}
      ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONSTOP "Setup cannot write into $0: the folder is read-only for you. Make it writable (or run Setup as a user who may write there), then choose Retry." /SD IDCANCEL IDRETRY`
        StrCpy $1 "the folder cannot be written."
        Call NotWritten
      ${EndIf}
    ${Loop}
  ${Next}
  ; This copy, and the one it moves from when the player's VisDir changed.
  ReadRegStr $R1 HKLM $Copy "VisDir"
  ${ForEach} $R0 0 1 + 1
    ${If} $R0 = 0
      StrCpy $0 "$VisDir\vis_hwb3.dll"
    ${ElseIf} $R1 != ""
    ${AndIf} $R1 != $VisDir
      StrCpy $0 "$R1\vis_hwb3.dll"
    ${Else}
      ${Continue}
    ${EndIf}
    ${Do}
      Call IsHeld
      ${IfThen} $1 = 0 ${|} ${ExitDo} ${|}
      ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONSTOP "Setup cannot replace $0: another program has it open (a Winamp another user runs, or a program that loaded it), or it is read-only. Close that program, then choose Retry." /SD IDCANCEL IDRETRY`
        StrCpy $1 "another program has it open, or it is read-only."
        Call NotWritten
      ${EndIf}
    ${Loop}
  ${Next}
FunctionEnd

Function .onInit
  StrCpy $Activate 0
  StrCpy $Notable 0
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
  ; What is written: the DLL, and the uninstaller, which also says how large it is:
  ; "Space required" and Add/Remove's size both count it.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\vis_hwb3.dll" "${DLL}"
  File "/oname=$PLUGINSDIR\INSTALL.txt" "${README}"
  WriteUninstaller "$PLUGINSDIR\${UNINSTALLER}"
  ${If} ${Silent}
    ${IfNot} ${FileExists} "$INSTDIR\winamp.exe"
      SetErrorLevel ${EXIT_NO_PLAYER}
      Abort
    ${EndIf}
    Call WaitForPlayerClosed
    Call CheckWritable
  ${EndIf}
  StrCpy $R0 0
  ${ForEach} $R1 0 2 + 1
    ${Select} $R1
      ${Case} 0
        StrCpy $0 "$PLUGINSDIR\vis_hwb3.dll"
      ${Case} 1
        StrCpy $0 "$PLUGINSDIR\${UNINSTALLER}"
      ${Case} 2
        StrCpy $0 "$PLUGINSDIR\INSTALL.txt"
    ${EndSelect}
    Call FileKiB
    IntOp $R0 $R0 + $0
  ${Next}
  SectionSetSize 0 $R0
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
  Call CheckWritable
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
  StrCpy $5 ""
  Call TidyIni
FunctionEnd

; Makes Huewhirl the player's visualization, keeping in this player's key the choice it
; replaces. When winamp.ini names Huewhirl already, the choice before it is not known here:
; an earlier activation's record stays, else none is made (uninstalling then clears the
; choice). With pages, the player is asked to be closed first: it writes its winamp.ini
; when it ends, and would undo the choice.
Function ChooseVisualization
  ${IfNot} ${Silent}
    ${Do}
      FindWindow $0 "${PLAYER_CLASS}"
      ${IfThen} $0 = 0 ${|} ${ExitDo} ${|}
      ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Winamp is running. Close it, then choose Retry: Winamp writes its settings when it ends, and would undo the choice. Cancel leaves ${PRODUCT} installed, not chosen." IDRETRY`
        MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} is installed, but not made Winamp's visualization: choose it among Winamp's visualization plug-ins."
        Return
      ${EndIf}
    ${Loop}
  ${EndIf}
  ; $6: 1 there is no winamp.ini, 2 it is empty (given back so).
  StrCpy $6 0
  ${IfNot} ${FileExists} $WinampIni
    StrCpy $6 1
  ${Else}
    StrCpy $0 $WinampIni
    Call FileKiB
    ${IfThen} $0 = 0 ${|} StrCpy $6 2 ${|}
  ${EndIf}
  ReadINIStr $1 $WinampIni "Winamp" "visplugin_name"
  ReadINIStr $5 $WinampIni "Winamp" "visplugin_num"
  WriteINIStr $WinampIni "Winamp" "visplugin_name" "vis_hwb3.dll"
  WriteINIStr $WinampIni "Winamp" "visplugin_num" "0"
  FlushINI $WinampIni
  ReadINIStr $0 $WinampIni "Winamp" "visplugin_name"
  ${If} $0 != "vis_hwb3.dll"
    DetailPrint "Could not write $WinampIni: ${PRODUCT} is installed, not chosen."
    MessageBox MB_OK|MB_ICONSTOP "Setup could not write $WinampIni: ${PRODUCT} is installed, but not made Winamp's visualization." /SD IDOK
    SetErrorLevel ${EXIT_NOT_WRITTEN}
    Return
  ${EndIf}
  ReadRegDWORD $0 HKLM $Copy "Activated"
  ReadRegStr $2 HKLM $Copy "WinampIni"
  ${If} $1 == "vis_hwb3.dll"
    ${IfNot} $0 = 1
      DeleteRegValue HKLM $Copy "Activated"
      DetailPrint "Winamp's visualization was ${PRODUCT} already: the one before it is not known"
    ${EndIf}
  ${Else}
    WriteRegDWORD HKLM $Copy "Activated" 1
    WriteRegDWORD HKLM $Copy "IniMade" $6
    WriteRegStr HKLM $Copy "OldName" $1
    WriteRegStr HKLM $Copy "OldNum" $5
  ${EndIf}
  DetailPrint "Winamp's visualization: ${PRODUCT}"
FunctionEnd

; Add/Remove's size: every copy's DLL, and the uninstaller's folder, each file in whole KiB.
Function WriteSize
  StrCpy $0 "$PLUGINSDIR\vis_hwb3.dll"
  Call FileKiB
  StrCpy $R0 $0
  StrCpy $R1 0
  StrCpy $R2 0
  ${Do}
    EnumRegKey $2 HKLM "${COPIES}" $R1
    ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    IntOp $R2 $R2 + $R0
    IntOp $R1 $R1 + 1
  ${Loop}
  ${ForEach} $R1 0 1 + 1
    ${If} $R1 = 0
      StrCpy $0 "${OWN_FOLDER}\${UNINSTALLER}"
    ${Else}
      StrCpy $0 "${OWN_FOLDER}\INSTALL.txt"
    ${EndIf}
    Call FileKiB
    IntOp $R2 $R2 + $0
  ${Next}
  WriteRegDWORD HKLM "${ENTRY}" "EstimatedSize" $R2
FunctionEnd

; Everything is written and read back before anything is recorded: a failure on the way
; leaves the player's settings and the entry as they were.
Section
  Call FindVisDir
  Call FindCopy
  StrCpy $0 "$VisDir\vis_hwb3.dll"
  StrCpy $1 "$PLUGINSDIR\vis_hwb3.dll"
  CreateDirectory $VisDir
  Call PlaceFile
  CreateDirectory "${OWN_FOLDER}"
  StrCpy $0 "${OWN_FOLDER}\${UNINSTALLER}"
  StrCpy $1 "$PLUGINSDIR\${UNINSTALLER}"
  Call PlaceFile
  StrCpy $0 "${OWN_FOLDER}\INSTALL.txt"
  StrCpy $1 "$PLUGINSDIR\INSTALL.txt"
  Call PlaceFile
  ; An earlier release's uninstaller beside the copy: the one in the folder above replaces it.
  Delete "$VisDir\${UNINSTALLER}"
  ; The player's VisDir has changed since an earlier install: the copy moves. Other
  ; players' copies stay theirs.
  ReadRegStr $0 HKLM $Copy "VisDir"
  ${If} $0 != ""
  ${AndIf} $0 != $VisDir
    Call MoveCopy
  ${EndIf}
  WriteRegStr HKLM $Copy "Player" $INSTDIR
  WriteRegStr HKLM $Copy "VisDir" $VisDir
  ; The player's settings: ReadRegStr before the activation record named them.
  WriteRegStr HKLM $Copy "WinampIni" $WinampIni

  WriteRegStr HKLM "${ENTRY}" "DisplayName" "${PRODUCT} (Winamp visualization)"
  WriteRegStr HKLM "${ENTRY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${ENTRY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${ENTRY}" "Readme" "${OWN_FOLDER}\INSTALL.txt"
  WriteRegStr HKLM "${ENTRY}" "Comments" "A visualization plug-in for Winamp: vis_hwb3.dll"
  Call WriteSize
  ; Run in place (_?=), so that whoever runs it gets its status once it is done.
  WriteRegStr HKLM "${ENTRY}" "UninstallString" '"${OWN_FOLDER}\${UNINSTALLER}" _?=${OWN_FOLDER}'
  WriteRegStr HKLM "${ENTRY}" "QuietUninstallString" '"${OWN_FOLDER}\${UNINSTALLER}" /S _?=${OWN_FOLDER}'
  WriteRegStr HKLM "${ENTRY}" "InstallLocation" "${OWN_FOLDER}"
  WriteRegStr HKLM "${ENTRY}" "DisplayIcon" "${OWN_FOLDER}\${UNINSTALLER},0"
  WriteRegDWORD HKLM "${ENTRY}" "NoModify" 1
  WriteRegDWORD HKLM "${ENTRY}" "NoRepair" 1

  ${If} ${Silent}
  ${AndIf} $Activate = 1
    Call ChooseVisualization
  ${EndIf}
  ${IfThen} $Notable = 0 ${|} SetAutoClose true ${|}
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/CLEANUP=" $1
  ${IfNot} ${Errors}
    Call un.CleanUp
    Quit
  ${EndIf}
  Call un.WaitForPlayerClosed
FunctionEnd

; The confirmation page names the folders the copies are in.
Function un.ConfirmShow
  StrCpy $R0 ""
  StrCpy $R1 0
  ${Do}
    EnumRegKey $R2 HKLM "${COPIES}" $R1
    ${IfThen} $R2 == "" ${|} ${ExitDo} ${|}
    ReadRegStr $R2 HKLM "${COPIES}\$R2" "VisDir"
    ${If} $R0 == ""
      StrCpy $R0 $R2
    ${Else}
      StrCpy $R0 "$R0; $R2"
    ${EndIf}
    IntOp $R1 $R1 + 1
  ${Loop}
  ${IfThen} $R0 != "" ${|} SendMessage $mui.UnConfirmPage.Directory ${WM_SETTEXT} 0 "STR:$R0" ${|}
FunctionEnd

; $R7: a copy's key. While its winamp.ini names Huewhirl, gives the player back the
; visualization it had before Huewhirl was made its own, or, where that is not known (never
; recorded, or recorded as Huewhirl itself by an earlier release), clears the choice: the
; player would otherwise name a DLL that is gone. A winamp.ini made only for that goes.
Function un.RestoreChoice
  ReadRegStr $R2 HKLM $R7 "WinampIni"
  ${If} $R2 == ""
    ReadRegStr $R2 HKLM $R7 "Player"
    ${IfThen} $R2 == "" ${|} Return ${|}
    StrCpy $R2 "$R2\winamp.ini"
  ${EndIf}
  ReadRegDWORD $0 HKLM $R7 "Activated"
  ReadINIStr $1 $R2 "Winamp" "visplugin_name"
  ${If} $1 != "vis_hwb3.dll"
    ${If} $0 = 1
      DetailPrint "Winamp's visualization was chosen since ($1): kept"
    ${EndIf}
    Return
  ${EndIf}
  ReadRegStr $1 HKLM $R7 "OldName"
  ${If} $0 = 1
  ${AndIf} $1 != "vis_hwb3.dll"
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
    DetailPrint "Winamp's visualization given back in $R2"
  ${Else}
    DeleteINIStr $R2 "Winamp" "visplugin_name"
    DeleteINIStr $R2 "Winamp" "visplugin_num"
    DetailPrint "Winamp's visualization cleared in $R2: the one before is not known"
  ${EndIf}
  FlushINI $R2
  ${IfThen} $0 <> 1 ${|} Return ${|}
  ReadRegDWORD $0 HKLM $R7 "IniMade"
  StrCpy $5 ""
  ${IfThen} $0 = 2 ${|} StrCpy $5 "empty" ${|}
  ${If} $0 <> 0
    StrCpy $0 $R2
    Call un.TidyIni
  ${EndIf}
FunctionEnd

; $R1: a folder with a copy; $R7: its key. $R0 afterwards: 1 if removed, 0 if the DLL
; could not be (then nothing else of it was touched).
Function un.RemoveCopy
  StrCpy $R0 0
  Delete "$R1\vis_hwb3.dll"
  ${If} ${FileExists} "$R1\vis_hwb3.dll"
    ; Two lines: one would be cut at the page's width.
    DetailPrint "Could not remove $R1\vis_hwb3.dll:"
    DetailPrint "another program holds it. Close it, then uninstall again."
    Return
  ${EndIf}
  ${If} ${FileExists} "$R1\plugin.ini"
    DeleteINISec "$R1\plugin.ini" "${SETTINGS_SECTION}"
    FlushINI "$R1\plugin.ini"
    StrCpy $0 "$R1\plugin.ini"
    StrCpy $5 ""
    Call un.TidyIni
  ${EndIf}
  Call un.RestoreChoice
  ; An earlier release kept its uninstaller beside the copy.
  Delete "$R1\${UNINSTALLER}"
  StrCpy $R0 1
FunctionEnd

; Run in place, this uninstaller cannot delete its own file while it runs. Started without
; _?=, a copy of it runs from the temporary folder (NSIS's own way): that copy, given
; /CLEANUP= and this process's id, waits for this process to end however long its last
; page stays open, deletes this file and its folder, and has cmd remove the copy itself
; once it has ended.
Function un.RemoveSelf
  System::Call 'kernel32::GetCurrentProcessId() i .r0'
  Exec '"$EXEPATH" /CLEANUP=$0'
FunctionEnd

; $1: the id of the uninstaller that started this copy.
Function un.CleanUp
  System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r1) i .r0'
  ${If} $0 <> 0
    System::Call 'kernel32::WaitForSingleObject(i r0, i -1)'
    System::Call 'kernel32::CloseHandle(i r0)'
  ${EndIf}
  ; The process that started this copy from the same file ends at once.
  ${For} $0 1 300
    Delete "$INSTDIR\${UNINSTALLER}"
    ${IfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
      ${ExitFor}
    ${EndIf}
    Sleep 100
  ${Next}
  RMDir $INSTDIR
  Call un.RemoveTemporaryCopy
FunctionEnd

; Run as NSIS's copy in %TEMP%\~nsuN.tmp, which nothing else removes: once this process
; has ended, cmd deletes the copy and its folder, trying a second apart until it can, from
; a folder it does not hold. Only a file and an empty folder are deleted, and only there.
; (No @ before the parentheses, no redirection: Wine's cmd misreads both there.)
Function un.RemoveTemporaryCopy
  ${GetFileName} $EXEDIR $0
  StrCpy $0 $0 4
  ${IfThen} $0 != "~nsu" ${|} Return ${|}
  ${GetParent} $EXEDIR $0
  ${IfThen} $0 != $TEMP ${|} Return ${|}
  SetOutPath $TEMP
  ExecShell "" "$SYSDIR\cmd.exe" '/c for /l %i in (1,1,60) do (del /f /q "$EXEPATH" & rd "$EXEDIR" & if exist "$EXEDIR\" (ping -n 2 127.0.0.1) else (exit))' SW_HIDE
FunctionEnd

Function un.onGUIEnd
  ${IfThen} $RemoveCopy = 1 ${|} Call un.RemoveTemporaryCopy ${|}
FunctionEnd

; $INSTDIR is the uninstaller's own folder. Every copy the entry lists goes, each with its
; section of plugin.ini and its player's choice given back; the player's files and the
; other sections of plugin.ini stay.
Section Uninstall
  StrCpy $R4 0  ; 1: a copy could not be removed
  StrCpy $R5 0  ; the index of the next key
  ${Do}
    EnumRegKey $R3 HKLM "${COPIES}" $R5
    ${IfThen} $R3 == "" ${|} ${ExitDo} ${|}
    StrCpy $R7 "${COPIES}\$R3"
    ReadRegStr $R1 HKLM $R7 "VisDir"
    Call un.RemoveCopy
    ${If} $R0 = 1
      DeleteRegKey HKLM $R7
    ${Else}
      StrCpy $R4 1
      IntOp $R5 $R5 + 1
    ${EndIf}
  ${Loop}
  ${If} $R4 = 1
    SetErrorLevel ${EXIT_NOT_REMOVED}
    MessageBox MB_OK|MB_ICONEXCLAMATION "Some of ${PRODUCT} could not be removed (see the details). Close the program that holds it and uninstall again." /SD IDOK
    Abort
  ${EndIf}
  Delete "$INSTDIR\INSTALL.txt"
  DeleteRegKey HKLM "${ENTRY}"
  ${If} $EXEPATH == "$INSTDIR\${UNINSTALLER}"
    Call un.RemoveSelf
  ${Else}
    ; Run from NSIS's copy: the process that started it from the file ends at once.
    ${For} $0 1 50
      Delete "$INSTDIR\${UNINSTALLER}"
      ${IfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
        ${ExitFor}
      ${EndIf}
      Sleep 100
    ${Next}
    RMDir $INSTDIR
    ; With pages, this copy runs until its last page is closed.
    ${If} ${Silent}
      Call un.RemoveTemporaryCopy
    ${Else}
      StrCpy $RemoveCopy 1
    ${EndIf}
  ${EndIf}
SectionEnd
