; Setup of both plug-ins: kwhid_gen.dll goes into Winamp's Plugins folder as gen_kwhid.dll,
; kwhid_wmp.dll into our own program folder, where it is registered as a COM server and made
; known to Windows Media Player as a UI plug-in. On 64-bit Windows the 64-bit build of the
; server goes into the folder's x64 subfolder and is registered for the 64-bit player too.
;
; Built by installer/CMakeLists.txt, whose KW_BUILD_CONFIG file defines:
;   KW_VERSION    the four-part product version
;   KW_GEN_DLL    KW_WMP_DLL    the plug-ins to ship (the dist/ copies)
;   KW_WMP64_DLL  the 64-bit media player server (dist/x64/kwhid_wmp.dll)
;   KW_WMP_CLSID  the COM server's class id, in braces; empty while the server has none
;   KW_OUTFILE    the setup program to write
;
; Command line, besides NSIS's own /S and /D=<program folder> (always last, unquoted):
;   /WINAMP=<folder>   Winamp's folder, quoted when it holds blanks.
;
; Exit codes (README.md, Installing): 0 done; 1 cancelled; 2 stopped; 3 installed, but a
; media player server could not be registered; 740 not run as an administrator; 3010 done,
; but a file that a running player held is replaced (or, uninstalling, removed with the
; program folder) when Windows restarts.
;
; The installer is 32-bit: its registry keys land in the 32-bit view, which 32-bit Winamp
; and the 32-bit Windows Media Player read, unless SetRegView 64 says otherwise. It cannot
; load the 64-bit server to call its DllRegisterServer, so the system's 64-bit regsvr32
; does that, reached through Sysnative (the 32-bit view of System32 is SysWOW64).

!include "${KW_BUILD_CONFIG}"

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
; A file that cannot be written stops setup (exit code 2) rather than being skipped.
AllowSkipFiles off

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinVer.nsh
!include WinMessages.nsh
!include x64.nsh

!define PRODUCT "Clickwell"
!define PUBLISHER "Orlanvale"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Clickwell"
!define UIPLUGINS_KEY "SOFTWARE\Microsoft\MediaPlayer\UIPlugins"
; Background plug-in (0x1) with a property page (0x80000000).
!define WMP_CAPABILITIES 0x80000001
!define SMTO_ABORTIFHUNG 0x0002
; ERROR_SUCCESS_REBOOT_REQUIRED, what deployment tools take for "done, restart to finish".
!define EXIT_RESTART_NEEDED 3010
!define PLAYERS_IN_USE "Close Windows Media Player and Winamp, then click Retry."

Name "${PRODUCT}"
OutFile "${KW_OUTFILE}"
InstallDir "$PROGRAMFILES\${PRODUCT}"
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${KW_VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${KW_VERSION}"
VIFileVersion "${KW_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${KW_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${KW_VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

Var WinampDir
; Set when a media player server could not be registered: exit code 3 wins over 3010.
Var RegisterFailed

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!insertmacro MUI_PAGE_COMPONENTS

!define MUI_PAGE_HEADER_TEXT "Program folder"
!define MUI_PAGE_HEADER_SUBTEXT "Where the Windows Media Player plug-in and the uninstaller go."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup installs the Windows Media Player plug-in of ${PRODUCT} and its uninstaller into the following folder."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Program folder"
!insertmacro MUI_PAGE_DIRECTORY

!define MUI_PAGE_HEADER_TEXT "Winamp folder"
!define MUI_PAGE_HEADER_SUBTEXT "Where Winamp is installed."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup installs the Winamp plug-in as gen_kwhid.dll into the Plugins folder of this Winamp folder."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Winamp folder"
!define MUI_DIRECTORYPAGE_VARIABLE $WinampDir
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWinampPageUnlessChosen
!insertmacro MUI_PAGE_DIRECTORY

!insertmacro MUI_PAGE_INSTFILES

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Windows Media Player reads its plug-in list again when told so.
!macro TellMediaPlayer
    System::Call 'user32::RegisterWindowMessageW(w "WMPlayer_PluginAddRemove") i .r0'
    ${If} $0 <> 0
        System::Call 'user32::SendMessageTimeoutW(p ${HWND_BROADCAST}, i r0, p 0, p 0, i ${SMTO_ABORTIFHUNG}, i 5000, *p .r1)'
    ${EndIf}
!macroend

; The 64-bit regsvr32, from a 32-bit program. Leaves its exit code in $0 ("" when it did
; not start).
!macro RegSvr64 OPTIONS DLL
    StrCpy $0 ""
    ExecWait '"$WINDIR\Sysnative\regsvr32.exe" /s ${OPTIONS} "${DLL}"' $0
!macroend

; The player's list of UI plug-ins, in the registry view set before.
!macro WritePluginEntry
    WriteRegDWORD HKLM "${UIPLUGINS_KEY}\${KW_WMP_CLSID}" "Capabilities" ${WMP_CAPABILITIES}
    WriteRegStr HKLM "${UIPLUGINS_KEY}\${KW_WMP_CLSID}" "FriendlyName" "${PRODUCT}"
    WriteRegStr HKLM "${UIPLUGINS_KEY}\${KW_WMP_CLSID}" "Description" "Drives the player from the buttons of a HID remote control, keyboard or game pad."
!macroend

!macro RequireAdmin
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "Admin"
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} Setup needs administrator rights." /SD IDOK
        SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
        Quit
    ${EndIf}
!macroend

; A running player keeps its plug-in's DLL open: it can be neither written nor deleted,
; only renamed. Makes room for a new $R9: when the file there is held, the user may close
; the player and retry; otherwise (and always when silent) the held file is renamed aside,
; to be deleted when Windows restarts, which sets the reboot flag.
Function MakeRoomFor
    ${Do}
        ${IfNot} ${FileExists} "$R9"
            Return
        ${EndIf}
        ClearErrors
        FileOpen $R8 "$R9" a
        ${IfNot} ${Errors}
            FileClose $R8
            Return
        ${EndIf}
        ${If} ${Silent}
            ${Break}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$R9 is in use. ${PLAYERS_IN_USE}$\n$\nCancel installs the new file anyway and removes the old one when Windows restarts." IDRETRY retry
        ${Break}
        retry:
    ${Loop}
    ; An aside name that is free: one left by an earlier upgrade goes unless still held.
    StrCpy $R7 ""
    ${Do}
        StrCpy $R6 "$R9.old$R7"
        Delete "$R6"
        ${IfNot} ${FileExists} "$R6"
            ${Break}
        ${EndIf}
        IntOp $R7 $R7 + 1
    ${LoopUntil} $R7 > 9
    Rename "$R9" "$R6"
    DetailPrint "$R9 is in use: the old file goes when Windows restarts"
    Delete /REBOOTOK "$R6"
FunctionEnd

!macro PutFile FOLDER NAME SOURCE
    StrCpy $R9 "${FOLDER}\${NAME}"
    Call MakeRoomFor
    SetOutPath "${FOLDER}"
    File "/oname=${NAME}" "${SOURCE}"
!macroend

Function .onInit
    StrCpy $0 ""
    ${IfNot} ${AtLeastWin7}
        StrCpy $0 "too old"
    ${ElseIf} ${IsWin7}
    ${AndIfNot} ${AtLeastServicePack} 1
        StrCpy $0 "too old"
    ${EndIf}
    ${If} $0 != ""
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs Windows 7 Service Pack 1 or later." /SD IDOK
        Abort
    ${EndIf}
    !insertmacro RequireAdmin

    ; The Winamp folder: the command line's, else the one a previous setup used, else the
    ; one Winamp's own setup recorded, else the usual one.
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/WINAMP=" $WinampDir
    ${If} ${Errors}
    ${OrIf} $WinampDir == ""
        ReadRegStr $WinampDir HKLM "${UNINST_KEY}" "WinampFolder"
    ${EndIf}
    ${If} $WinampDir == ""
        ReadRegStr $WinampDir HKCU "Software\Winamp" ""
    ${EndIf}
    ${If} $WinampDir == ""
        ReadRegStr $WinampDir HKLM "Software\Winamp" ""
    ${EndIf}
    ${If} $WinampDir == ""
        StrCpy $WinampDir "$PROGRAMFILES\Winamp"
    ${EndIf}
FunctionEnd

; Written first, so that whatever a later step leaves half done can be removed again.
Section "-Uninstaller"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${KW_VERSION}"
    WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
SectionEnd

Section "Winamp plug-in" SecWinamp
    ; A reinstall into another Winamp folder: the uninstaller will know only the new one.
    ReadRegStr $0 HKLM "${UNINST_KEY}" "WinampFolder"
    ${If} $0 != ""
    ${AndIf} $0 != $WinampDir
        Delete "$0\Plugins\gen_kwhid.dll"
        RMDir "$0\Plugins"
        RMDir "$0"
    ${EndIf}
    !insertmacro PutFile "$WinampDir\Plugins" "gen_kwhid.dll" "${KW_GEN_DLL}"
    ; The uninstaller finds the plug-in through it.
    WriteRegStr HKLM "${UNINST_KEY}" "WinampFolder" "$WinampDir"
SectionEnd

Section "Windows Media Player plug-in" SecWmp
    !insertmacro PutFile "$INSTDIR" "kwhid_wmp.dll" "${KW_WMP_DLL}"
    ClearErrors
    RegDLL "$INSTDIR\kwhid_wmp.dll"
    ${If} ${Errors}
        DetailPrint "kwhid_wmp.dll could not be registered"
        MessageBox MB_OK|MB_ICONSTOP "The Windows Media Player plug-in could not be registered (DllRegisterServer of $INSTDIR\kwhid_wmp.dll failed). The player will not list it." /SD IDOK
        StrCpy $RegisterFailed 1
        SetErrorLevel 3
        Return
    ${EndIf}
    ; The 64-bit player loads only a 64-bit server, registered in the 64-bit view.
    ${If} ${RunningX64}
        !insertmacro PutFile "$INSTDIR\x64" "kwhid_wmp.dll" "${KW_WMP64_DLL}"
        !insertmacro RegSvr64 "" "$INSTDIR\x64\kwhid_wmp.dll"
        ${If} $0 != 0
            DetailPrint "x64\kwhid_wmp.dll could not be registered (regsvr32: $0)"
            MessageBox MB_OK|MB_ICONSTOP "The 64-bit Windows Media Player plug-in could not be registered (DllRegisterServer of $INSTDIR\x64\kwhid_wmp.dll failed). The 64-bit player will not list it." /SD IDOK
            StrCpy $RegisterFailed 1
            SetErrorLevel 3
            Return
        ${EndIf}
    ${EndIf}
!if "${KW_WMP_CLSID}" == ""
    DetailPrint "kwhid_wmp.dll has no class id: the player's plug-in entry is not written"
    MessageBox MB_OK|MB_ICONSTOP "This setup carries no class id for the Windows Media Player plug-in, so the player will not list it." /SD IDOK
    StrCpy $RegisterFailed 1
    SetErrorLevel 3
!else
    !insertmacro WritePluginEntry
    ${If} ${RunningX64}
        SetRegView 64
        !insertmacro WritePluginEntry
        SetRegView 32
    ${EndIf}
    !insertmacro TellMediaPlayer
!endif
SectionEnd

Function .onInstSuccess
    ${If} ${RebootFlag}
        ${If} $RegisterFailed != 1
            SetErrorLevel ${EXIT_RESTART_NEEDED}
        ${EndIf}
        MessageBox MB_OK|MB_ICONINFORMATION "A player held a file of ${PRODUCT} open: the new plug-in is installed, and the old file is removed when Windows restarts. Restart the player to use the new one." /SD IDOK
    ${EndIf}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecWinamp} "gen_kwhid.dll in Winamp's Plugins folder."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecWmp} "kwhid_wmp.dll, registered with Windows Media Player."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function SkipWinampPageUnlessChosen
    ${IfNot} ${SectionIsSelected} ${SecWinamp}
        Abort
    ${EndIf}
FunctionEnd

Function un.onInit
    !insertmacro RequireAdmin
FunctionEnd

; Deletes $R9, which a running player may hold: the user may close the player and retry;
; otherwise (and always when silent) it is deleted when Windows restarts, which sets the
; reboot flag.
Function un.RemoveHeldFile
    ${Do}
        Delete "$R9"
        ${IfNot} ${FileExists} "$R9"
            Return
        ${EndIf}
        ${If} ${Silent}
            ${Break}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$R9 is in use. ${PLAYERS_IN_USE}$\n$\nCancel removes it when Windows restarts." IDRETRY retry
        ${Break}
        retry:
    ${Loop}
    DetailPrint "$R9 is in use: it goes when Windows restarts"
    Delete /REBOOTOK "$R9"
FunctionEnd

!macro RemoveHeldFile FILE
    StrCpy $R9 "${FILE}"
    Call un.RemoveHeldFile
!macroend

; Takes back all that setup did; the users' settings files (Clickwell in their local
; application-data folders) stay.
Section "Uninstall"
    ReadRegStr $WinampDir HKLM "${UNINST_KEY}" "WinampFolder"
    ${If} $WinampDir != ""
        !insertmacro RemoveHeldFile "$WinampDir\Plugins\gen_kwhid.dll"
        ; Left aside by an upgrade while Winamp ran, unless the restart took it already.
        Delete /REBOOTOK "$WinampDir\Plugins\gen_kwhid.dll.old*"
        ; Only when empty: the folders setup made for a Winamp that was not there.
        RMDir "$WinampDir\Plugins"
        RMDir "$WinampDir"
    ${EndIf}

    ${If} ${FileExists} "$INSTDIR\kwhid_wmp.dll"
        ClearErrors
        UnRegDLL "$INSTDIR\kwhid_wmp.dll"
        ${If} ${Errors}
            DetailPrint "kwhid_wmp.dll could not be unregistered"
        ${EndIf}
    ${EndIf}
    ${If} ${RunningX64}
    ${AndIf} ${FileExists} "$INSTDIR\x64\kwhid_wmp.dll"
        !insertmacro RegSvr64 "/u" "$INSTDIR\x64\kwhid_wmp.dll"
        ${If} $0 != 0
            DetailPrint "x64\kwhid_wmp.dll could not be unregistered (regsvr32: $0)"
        ${EndIf}
    ${EndIf}
!if "${KW_WMP_CLSID}" != ""
    DeleteRegKey HKLM "${UIPLUGINS_KEY}\${KW_WMP_CLSID}"
    ${If} ${RunningX64}
        SetRegView 64
        DeleteRegKey HKLM "${UIPLUGINS_KEY}\${KW_WMP_CLSID}"
        SetRegView 32
    ${EndIf}
!endif
    !insertmacro TellMediaPlayer
    !insertmacro RemoveHeldFile "$INSTDIR\kwhid_wmp.dll"
    !insertmacro RemoveHeldFile "$INSTDIR\x64\kwhid_wmp.dll"
    Delete /REBOOTOK "$INSTDIR\kwhid_wmp.dll.old*"
    Delete /REBOOTOK "$INSTDIR\x64\kwhid_wmp.dll.old*"
    Delete "$INSTDIR\uninstall.exe"
    DeleteRegKey HKLM "${UNINST_KEY}"
    RMDir "$INSTDIR\x64"
    RMDir "$INSTDIR"
    ; A held file goes at the restart, and the folders after it; an uninstaller run in
    ; place goes with them then.
    ${If} ${RebootFlag}
        Delete /REBOOTOK "$INSTDIR\uninstall.exe"
        RMDir /REBOOTOK "$INSTDIR\x64"
        RMDir /REBOOTOK "$INSTDIR"
    ${EndIf}
SectionEnd

Function un.onUninstSuccess
    ${If} ${RebootFlag}
        SetErrorLevel ${EXIT_RESTART_NEEDED}
        MessageBox MB_OK|MB_ICONINFORMATION "A player held a file of ${PRODUCT} open: it is removed, with the program folder, when Windows restarts." /SD IDOK
    ${EndIf}
FunctionEnd
