@echo off
rem Installs helper.exe as the Windows service QuillmarHelperService: copies it into
rem "%ProgramFiles%\Quillmar companions" (only administrators can write there, so nobody else can
rem replace the program the service runs as LocalSystem), registers that copy (own process,
rem LocalSystem, automatic start), sets its failure actions (restart), starts it, and checks a few
rem seconds later that it still runs (and answers, where curl.exe is at hand).
rem Usage (elevated prompt): install-service.cmd [path\to\helper.exe]   (default: beside this script)
rem An earlier registration of the service is replaced.
rem Exit code: 0 installed and running; 1 failed, with the reason; 2 no such helper.exe.
setlocal enabledelayedexpansion
set "SERVICE=QuillmarHelperService"
set "PORT=47890"
set "DEST=%ProgramFiles%\Quillmar companions"
if defined ProgramW6432 set "DEST=%ProgramW6432%\Quillmar companions"
set "SRC=%~1"
if "%SRC%"=="" set "SRC=%~dp0helper.exe"
for %%I in ("%SRC%") do set "SRC=%%~fI"

net session >nul 2>&1
if errorlevel 1 (
  echo install-service: this needs an elevated prompt ^(Run as administrator^); nothing was changed
  exit /b 1
)
if not exist "%SRC%" (
  echo install-service: "%SRC%" does not exist
  exit /b 2
)

sc.exe query %SERVICE% >nul 2>&1
if not errorlevel 1 (
  call "%~dp0uninstall-service.cmd" /keep-program
  if errorlevel 1 exit /b 1
)

if not exist "%DEST%\" mkdir "%DEST%"
if /i "%SRC%"=="%DEST%\helper.exe" goto register
rem A replaced service's process may take a moment to end and release the file. (No && or ||
rem in these scripts: wine's cmd runs what follows || even after a success.)
set /a TRIES=0
:copy
copy /y "%SRC%" "%DEST%\helper.exe" >nul 2>&1
if not errorlevel 1 goto register
set /a TRIES+=1
if %TRIES% geq 20 (
  echo install-service: cannot copy "%SRC%" to "%DEST%\helper.exe"
  exit /b 1
)
ping -n 2 127.0.0.1 >nul
goto copy

:register
sc.exe create %SERVICE% binPath= "\"%DEST%\helper.exe\"" start= auto DisplayName= "Quillmar Helper Service" >nul
if errorlevel 1 (
  echo install-service: "sc.exe create %SERVICE%" failed
  exit /b 1
)
rem The description is informative only: a failure to set it does not undo the installation.
sc.exe description %SERVICE% "Starts the one authorised Quillmar program on request; control API on 127.0.0.1:%PORT%." >nul 2>&1
rem Restart 5 s after each failure; the failure count is reset after a day without one.
sc.exe failure %SERVICE% reset= 86400 actions= restart/5000/restart/5000/restart/5000 >nul
if errorlevel 1 echo install-service: warning: the failure actions ^(restart on failure^) could not be set
sc.exe start %SERVICE% >nul

rem A service that cannot listen ends at once: look again a few seconds after the start.
ping -n 6 127.0.0.1 >nul
call :check_running
if defined RUNS (
  echo install-service: %SERVICE% installed from "%SRC%" into "%DEST%" and running
  if defined DIGEST echo install-service: http://127.0.0.1:%PORT%/ping answers !DIGEST!
  exit /b 0
)

echo install-service: failed: %SERVICE% is installed in "%DEST%" ^(automatic start^) but !PROBLEM!
call :port_holder
if defined HOLDER_PID (
  echo install-service: the likely cause: port %PORT% on 127.0.0.1 is held by !HOLDER_NAME! ^(PID !HOLDER_PID!^), so the service cannot listen
) else (
  echo install-service: the likely cause: another program holds port %PORT% on 127.0.0.1, so the service cannot listen ^("netstat -ano | findstr :%PORT%" shows its PID^)
)
echo install-service: end that program, then start the service with: sc.exe start %SERVICE%
exit /b 1

rem RUNS=1 when the service is RUNNING, its process exists and, where curl.exe is at hand, /ping
rem answers (DIGEST); otherwise PROBLEM says what is wrong.
:check_running
set "RUNS="
set "DIGEST="
set "PROBLEM=it ended right after its start"
sc.exe query %SERVICE% | find "RUNNING" >nul
if errorlevel 1 exit /b 0
rem The service manager may show a service RUNNING whose process has ended: look for the process.
tasklist /fi "IMAGENAME eq helper.exe" /nh 2>nul | find /i "helper.exe" >nul
if not errorlevel 1 set "RUNS=1"
if not defined RUNS (
  for /f "skip=1 tokens=1" %%a in ('wmic process get Name 2^>nul') do if /i "%%a"=="helper.exe" set "RUNS=1"
)
if not defined RUNS exit /b 0
if not exist "%SystemRoot%\System32\curl.exe" exit /b 0
for /f %%d in ('"%SystemRoot%\System32\curl.exe" -s --max-time 3 http://127.0.0.1:%PORT%/ping 2^>nul') do set "DIGEST=%%d"
if defined DIGEST exit /b 0
set "RUNS="
set "PROBLEM=it does not answer on http://127.0.0.1:%PORT%/ping"
exit /b 0

rem HOLDER_PID and HOLDER_NAME of the program listening on the port, when netstat tells.
:port_holder
set "HOLDER_PID="
set "HOLDER_NAME=a program"
for /f "tokens=2,3,5" %%a in ('netstat -ano -p tcp 2^>nul ^| find ":%PORT% "') do (
  if "%%b"=="0.0.0.0:0" (
    if "%%a"=="127.0.0.1:%PORT%" set "HOLDER_PID=%%c"
    if "%%a"=="0.0.0.0:%PORT%" set "HOLDER_PID=%%c"
  )
)
if not defined HOLDER_PID exit /b 0
for /f "tokens=1 delims=," %%n in ('tasklist /fi "PID eq %HOLDER_PID%" /nh /fo csv 2^>nul') do (
  if /i "%%~xn"==".exe" set "HOLDER_NAME=%%~n"
)
exit /b 0
