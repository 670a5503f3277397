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
rem where Windows has it. wmic ends its lines with an extra carriage return, which the inner
rem for /f drops.
:find_children
set "CHILDREN="
set "HELPER_PID="
set "NO_WMIC="
wmic process get ProcessId >nul 2>&1
if errorlevel 1 set "NO_WMIC=1"
for /f "skip=1 tokens=1-3" %%a in ('wmic process get Name^,ParentProcessId^,ProcessId 2^>nul') do (
  for /f %%p in ("%%c") do if /i "%%a"=="helper.exe" set "HELPER_PID=%%p"
)
if not defined HELPER_PID exit /b 0
for /f "skip=1 tokens=1-3" %%a in ('wmic process get Name^,ParentProcessId^,ProcessId 2^>nul') do (
  for /f %%p in ("%%c") do if "%%b"=="%HELPER_PID%" set "CHILDREN=!CHILDREN! %%p:%%a"
)
exit /b 0

rem Says which of the children found before the stop still run, and how to find them.
:report_children
if defined NO_WMIC (
  echo uninstall-service: a program the service started, if any, keeps running; tasklist /v lists the running programs
  exit /b 0
)
if not defined CHILDREN exit /b 0
set "RUNNING_PIDS= "
for /f "skip=1 tokens=1" %%a in ('wmic process get ProcessId 2^>nul') do (
  for /f %%p in ("%%a") do set "RUNNING_PIDS=!RUNNING_PIDS!%%p "
)
for %%c in (%CHILDREN%) do (
  for /f "tokens=1,2 delims=:" %%p in ("%%c") do (
    if not "!RUNNING_PIDS: %%p =!"=="!RUNNING_PIDS!" (
      echo uninstall-service: a program the service started is still running: %%q ^(PID %%p^)
      echo uninstall-service:   stopping the service does not end it; find it with: tasklist /fi "PID eq %%p"
      echo uninstall-service:   end it, if wanted, with: taskkill /pid %%p
    )
  )
)
exit /b 0
