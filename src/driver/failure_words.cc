#include "driver/failure_words.h"

#include <string>

#include "driver/number_text.h"
#include "platform/failure_note.h"
#include "recfile/engine_settings.h"
#include "recfile/status_texts.h"

namespace kestran::driver {

namespace {

std::string Reason(std::int32_t status) {
  std::string reason(platform::SystemReason());
  if (reason.empty()) reason = recfile::StatusText(static_cast<std::int16_t>(status));
  // A conflict is retried for the engine's whole time-out before it counts.
  if (platform::SystemReasonIsHeld()) {
    reason += " for " + DecimalText(recfile::RetryTimeoutSeconds).str() + " s";
  }
  return reason;
}

}  // namespace

void NoteFileFailure(std::string_view name, std::string_view what, std::int32_t status) {
  std::string cause(name);
  cause += ": ";
  if (!platform::SystemReasonSaysAll()) {
    cause += what;
    cause += ": ";
  }
  cause += Reason(status);
  platform::NoteEndCause(cause);
}

}  // namespace kestran::driver
