#pragma once
// The files the error log must never be. An entry appended to the user file
// or the change log (through a link, a hard link or another spelling of the
// name) would destroy records or corrupt the log, so the trap then writes no
// entry and records why; the notice on the screen is still shown.
#include <string>
#include <string_view>

namespace kestran::errtrap {

// Names a file the error log must not be; `what` says what it is ("the user
// file"), for the recorded reason.
void KeepErrorLogOff(std::string_view name, std::string_view what);
// Forgets the names and the reason (the program's reset).
void ClearErrorLogGuards();

// The reason when the error log is one of the named files ("the error log
// MORVETIX.ERR is the user file OVUSERS.DAT"), "" when it is none of them.
std::string ErrorLogConflict(std::string_view error_log_name);

// Why the last entry due was not written, "" when it was (or none was due):
// for the line that tells the user on standard error.
const std::string& ErrorLogRefusal();
void SetErrorLogRefusal(std::string reason);

}  // namespace kestran::errtrap
