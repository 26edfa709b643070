/*
 * Keeps one shared list of guarded files and one refusal text; a log name is compared with the
 * guarded files in turn, and storing a refusal is left to the caller.
 */
#include "errtrap/error_log_guard.h"

#include <utility>
#include <vector>

#include "platform/services.h"

namespace kestran::errtrap {

namespace {

struct GuardedFile {
  std::string name;
  std::string what;
};

// The files the error log must not be, and why its entry was refused.
struct Guard {
  std::vector<GuardedFile> guarded;
  std::string refusal;
};
Guard guard;

}  // namespace

void KeepErrorLogOff(std::string_view name, std::string_view what) {
  guard.guarded.push_back(GuardedFile{std::string(name), std::string(what)});
}

void ClearErrorLogGuards() {
  // Drops the names and the refusal together, so names must be added after this call.
  guard = {};
}

std::string ErrorLogConflict(std::string_view error_log_name) {
  // The first match in the order added supplies the words; with no names kept, the result is
  // empty.
  for (const GuardedFile& file : guard.guarded) {
    if (platform::Sys().files->SameFile(error_log_name, file.name)) {
      return "the error log " + std::string(error_log_name) + " is " + file.what + " " + file.name;
    }
  }
  return "";
}

const std::string& ErrorLogRefusal() { return guard.refusal; }

void SetErrorLogRefusal(std::string reason) { guard.refusal = std::move(reason); }

}  // namespace kestran::errtrap
