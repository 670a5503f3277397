@echo off
rem Stops and removes the Windows service QuillmarHelperService and the copy of helper.exe that
rem install-service.cmd put in "%ProgramFiles%\Quillmar companions". A program the service started
rem keeps running; the script names it.
rem Usage (elevated prompt): uninstall-service.cmd
rem (install-service.cmd calls it with /keep-program to replace an earlier registration.)
setlocal enabledelayedexpansion
set "SERVICE=QuillmarHelperService"
set "DEST=%ProgramFiles%\Quillmar companions"
if defined ProgramW6432 set "DEST=%ProgramW6432%\Quillmar companions"
net session >nul 2>&1
if errorlevel 1 (
  echo uninstall-service: this needs an elevated prompt ^(Run as administrator^); nothing was changed
  exit /b 1
)
sc.exe query %SERVICE% >nul 2>&1
if errorlevel 1 (
  echo uninstall-service: %SERVICE% is not installed
  goto remove_copy
)
call :find_children
rem The service ends its process at once on stop, so the stop may report a broken pipe.
sc.exe stop %SERVICE% >nul 2>&1
sc.exe delete %SERVICE% >nul
if errorlevel 1 (
  echo uninstall-service: "sc.exe delete %SERVICE%" failed
  exit /b 1
)
echo uninstall-service: %SERVICE% removed
call :report_children

:remove_copy
if /i "%~1"=="/keep-program" exit /b 0
if not exist "%DEST%\helper.exe" goto remove_folder
rem The stopped service's process may take a moment to end and release its file.
for /l %%i in (1,1,20) do (
  if exist "%DEST%\helper.exe" del /f /q "%DEST%\helper.exe" >nul 2>&1
  if exist "%DEST%\helper.exe" ping -n 2 127.0.0.1 >nul
)
if exist "%DEST%\helper.exe" (
  echo uninstall-service: cannot remove "%DEST%\helper.exe"; remove it once helper.exe has ended
  exit /b 1
)
echo uninstall-service: removed "%DEST%\helper.exe"
:remove_folder
if exist "%DEST%\" rmdir "%DEST%" >nul 2>&1
exit /b 0

rem Children of the service's process (helper.exe), as "PID:name" in CHILDREN; found with wmic,
rem where Windows has it. Each row goes through "call", whose parsing drops the extra carriage
rem return wmic ends its lines with (a nested for /f would too, but wine's cmd ends the outer
rem loop after it).
:find_children
set "CHILDREN="
set "HELPER_PID="
set "NO_WMIC="
wmic process get ProcessId >nul 2>&1
if errorlevel 1 set "NO_WMIC=1"
for /f "skip=1 tokens=1-3" %%a in ('wmic process get Name^,ParentProcessId^,ProcessId 2^>nul') do call :helper_row %%a %%b %%c
if not defined HELPER_PID exit /b 0
for /f "skip=1 tokens=1-3" %%a in ('wmic process get Name^,ParentProcessId^,ProcessId 2^>nul') do call :child_row %%a %%b %%c
exit /b 0
:helper_row
if /i "%~1"=="helper.exe" set "HELPER_PID=%~3"
exit /b 0
:child_row
if "%~3"=="" exit /b 0
if "%~2"=="%HELPER_PID%" set "CHILDREN=%CHILDREN% %~3:%~1"
exit /b 0

rem Says which of the children found before the stop still run, and how to find them.
:report_children
if defined NO_WMIC (
  echo uninstall-service: a program the service started, if any, keeps running; tasklist /v lists the running programs
  exit /b 0
)
if not defined CHILDREN exit /b 0
set "RUNNING_PIDS= "
for /f "skip=1 tokens=1" %%a in ('wmic process get ProcessId 2^>nul') do call :running_row %%a
for %%c in (%CHILDREN%) do call :report_child %%c
exit /b 0
:running_row
set "RUNNING_PIDS=%RUNNING_PIDS%%~1 "
exit /b 0
:report_child
for /f "tokens=1 delims=:" %%p in ("%~1") do set "CHILD_PID=%%p"
for /f "tokens=2 delims=:" %%q in ("%~1") do set "CHILD_NAME=%%q"
if "!RUNNING_PIDS: %CHILD_PID% =!"=="!RUNNING_PIDS!" exit /b 0
echo uninstall-service: a program the service started is still running: %CHILD_NAME% (PID %CHILD_PID%)
echo uninstall-service:   stopping the service does not end it; find it with: tasklist /fi "PID eq %CHILD_PID%"
echo uninstall-service:   end it, if wanted, with: taskkill /pid %CHILD_PID%
exit /b 0
