@echo off
rem Registers helper.exe as the Windows service QuillmarHelperService (automatic start) and starts it.
rem Usage: install-service.cmd [path\to\helper.exe]   (default: helper.exe beside this script)
rem Run from an elevated prompt. An older registration of the service is replaced.
setlocal
set "SERVICE=QuillmarHelperService"
set "EXE=%~1"
if "%EXE%"=="" set "EXE=%~dp0helper.exe"
for %%I in ("%EXE%") do set "EXE=%%~fI"
if not exist "%EXE%" (
  echo install-service: "%EXE%" does not exist
  exit /b 2
)
sc.exe query %SERVICE% >nul 2>&1
if not errorlevel 1 (
  sc.exe stop %SERVICE% >nul 2>&1
  sc.exe delete %SERVICE% >nul
)
sc.exe create %SERVICE% binPath= "\"%EXE%\"" start= auto DisplayName= "Quillmar Helper Service"
if errorlevel 1 exit /b 1
rem The description is informative only: a failure to set it does not undo the installation.
sc.exe description %SERVICE% "Starts the one authorised Quillmar program on request; control API on 127.0.0.1:47890." >nul 2>&1
sc.exe start %SERVICE%
if errorlevel 1 exit /b 1
echo install-service: %SERVICE% installed from "%EXE%" and started
exit /b 0
