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

std::vector<GuardedFile> guarded;
std::string refusal;

}  // namespace

void KeepErrorLogOff(std::string_view name, std::string_view what) {
  guarded.push_back(GuardedFile{std::string(name), std::string(what)});
}

void ClearErrorLogGuards() {
  guarded.clear();
  refusal.clear();
}

std::string ErrorLogConflict(std::string_view error_log_name) {
  for (const GuardedFile& file : guarded) {
    if (platform::Sys().files->SameFile(error_log_name, file.name)) {
      return "the error log " + std::string(error_log_name) + " is " + file.what + " " + file.name;
    }
  }
  return "";
}

const std::string& ErrorLogRefusal() { return refusal; }

void SetErrorLogRefusal(std::string reason) { refusal = std::move(reason); }

}  // namespace kestran::errtrap
