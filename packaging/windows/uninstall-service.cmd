@echo off
rem Stops and removes the Windows service QuillmarHelperService. A running child program is left running.
setlocal
set "SERVICE=QuillmarHelperService"
sc.exe query %SERVICE% >nul 2>&1
if errorlevel 1 (
  echo uninstall-service: %SERVICE% is not installed
  exit /b 0
)
rem The service ends its process at once on stop, so the stop may report a broken pipe.
sc.exe stop %SERVICE% >nul 2>&1
sc.exe delete %SERVICE%
if errorlevel 1 exit /b 1
echo uninstall-service: %SERVICE% removed
exit /b 0
