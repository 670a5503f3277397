#pragma once

namespace hub {

// Serves the control API on 127.0.0.1:47890 until the process ends.
//
// The calling thread sets up the listener and drives the accept loop; connections run on a
// runtime of one worker thread per two logical processors, and the blocking start and stop handlers
// on a pool of their own. If the listener cannot be set up, the "error binding to ..." report
// goes to standard error and the process terminates abnormally at once (POSIX: abort();
// Windows: TerminateProcess with exit code 3, as abort() would give, without its message).
// Never returns.
void serve_control_api();

}  // namespace hub
