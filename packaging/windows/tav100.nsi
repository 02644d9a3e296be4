; The Windows technician's installer: the programmer (tav100.exe), tav100-cli.exe, the
; image builder, the guide and the licences, installed for the user alone (no
; administrator) under %LOCALAPPDATA%\Programs\TAV-100, with Start menu shortcuts and an
; uninstaller that Windows lists. A newer version installs over an older one where that
; one is. Made on Linux by scripts/package-windows.sh with makensis (Debian's nsis).
;
; Defines (makensis -D...):
;   VERSION        the version shown (1.0)       VERSION_QUAD  the same as four numbers
;   STAGE          the folder of the files       ICON          the programs' .ico
;   OUTFILE        the installer to write    COPYRIGHT     the copyright line
;   SIGN           optional: a command that signs the file it is given in place; the
;                  uninstaller and the installer then go through it

Unicode true
Target amd64-unicode ; the programs are 64-bit, so is the installer
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh

!define PRODUCT "TAV-100"
!define PUBLISHER "TAV-100 programmer developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TAV-100"
!define SHORTCUTS "$SMPROGRAMS\TAV-100"

OutFile "${OUTFILE}"
; "TAV-100" fits every case the installer's Polish texts put the name in.
Name "${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
; Per user: the user's own programs folder; an earlier version's folder when there is one.
InstallDir "$LOCALAPPDATA\Programs\TAV-100"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

!ifdef SIGN
; The uninstaller is signed before it goes into the installer, the installer once written.
!uninstfinalize '"${SIGN}" "%1"' = 0
!finalize '"${SIGN}" "%1"' = 0
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\tav100.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\instrukcja.html"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "$(ShowGuide)"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\licencje.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; Polish first: the language of a system that is neither.
!insertmacro MUI_LANGUAGE "Polish"
!insertmacro MUI_LANGUAGE "English"

LangString ShowGuide ${LANG_POLISH} "Pokaż instrukcję"
LangString ShowGuide ${LANG_ENGLISH} "Show the guide (in Polish)"

; The installer's own file properties.
VIProductVersion ${VERSION_QUAD}
VIFileVersion ${VERSION_QUAD}
VIAddVersionKey /LANG=${LANG_POLISH} "ProductName" "Program urządzenia TAV-100"
VIAddVersionKey /LANG=${LANG_POLISH} "FileDescription" "Instalator programu urządzenia TAV-100"
VIAddVersionKey /LANG=${LANG_POLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_POLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_POLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_POLISH} "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "TAV-100 device programmer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "TAV-100 device programmer setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${COPYRIGHT}"

Function .onInit
    SetShellVarContext current
FunctionEnd

Function un.onInit
    SetShellVarContext current
FunctionEnd

Section
    SetOutPath "$INSTDIR"
    ; The same files as the portable zip; over an older version's, in place.
    File "${STAGE}\tav100.exe"
    File "${STAGE}\tav100-cli.exe"
    File "${STAGE}\tav100-imagebuilder.exe"
    File "${STAGE}\instrukcja.html"
    File "${STAGE}\licencje.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The working folder of a shortcut is the output folder: the install folder, where
    ; the command line finds tav100-cli.exe.
    CreateDirectory "${SHORTCUTS}"
    CreateShortcut "${SHORTCUTS}\TAV-100.lnk" "$INSTDIR\tav100.exe"
    CreateShortcut "${SHORTCUTS}\TAV-100 wiersz poleceń.lnk" "$SYSDIR\cmd.exe" \
        "/k tav100-cli.exe --help" "$INSTDIR\tav100-cli.exe" 0
    CreateShortcut "${SHORTCUTS}\Instrukcja.lnk" "$INSTDIR\instrukcja.html"

    ; What Windows lists under its installed programs, for this user.
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Program urządzenia TAV-100"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tav100.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0 ; in KiB
SectionEnd

Section "Uninstall"
    Delete "$INSTDIR\tav100.exe"
    Delete "$INSTDIR\tav100-cli.exe"
    Delete "$INSTDIR\tav100-imagebuilder.exe"
    Delete "$INSTDIR\instrukcja.html"
    Delete "$INSTDIR\licencje.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR" ; only when empty: the user's own files there stay

    Delete "${SHORTCUTS}\TAV-100.lnk"
    Delete "${SHORTCUTS}\TAV-100 wiersz poleceń.lnk"
    Delete "${SHORTCUTS}\Instrukcja.lnk"
    RMDir "${SHORTCUTS}"

    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
