; The Windows installer: both programs in Program Files, a Start menu entry for the window, and
; an uninstaller that Windows' list of programs knows. makensis -DVERSION=... -DBIN=folder
; -DOUT=installer.exe, as the Windows build runs it.
Unicode true
Target amd64-unicode
!include "MUI2.nsh"

Name "Importação de Tabelas"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES64\Importa Tabelas"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\importa-tabelas"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Portuguese"

Section
  SetRegView 64
  SetOutPath "$INSTDIR"
  File "${BIN}/importa-tabelas.exe"
  File "${BIN}/importa-tabelas-janela.exe"
  WriteUninstaller "$INSTDIR\desinstalar.exe"
  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\Importação de Tabelas.lnk" "$INSTDIR\importa-tabelas-janela.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Importação de Tabelas"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
SectionEnd

Section "Uninstall"
  SetRegView 64
  Delete "$INSTDIR\importa-tabelas.exe"
  Delete "$INSTDIR\importa-tabelas-janela.exe"
  Delete "$INSTDIR\desinstalar.exe"
  RMDir "$INSTDIR"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Importação de Tabelas.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
