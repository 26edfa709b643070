/*
 * Builds the one-line account of a failed file operation from the name, the attempt and the
 * reason; NoteFileFailure hands the same words on as the end's cause.
 */
#include "driver/failure_words.h"

#include <string>

#include "dosrt/failure_note.h"
#include "driver/number_text.h"
#include "recfile/engine_settings.h"
#include "recfile/status_texts.h"

namespace kestran::driver {

std::string ReasonWords(std::int32_t status, const platform::FileResult& kept) {
  std::string reason(kept.reason());
  if (reason.empty()) reason = recfile::StatusText(static_cast<std::int16_t>(status));
  // A conflict is retried for the engine's whole time-out before it counts.
  if (kept.held()) {
    // With a time-out of 30 this adds " for 30 s" to the reason.
    reason += " for " + DecimalText(recfile::engine.RetryTimeoutSeconds).str() + " s";
  }
  return reason;
}

std::string FileFailureWords(std::string_view name, std::string_view what, std::int32_t status,
                             const platform::FileResult& reason) {
  std::string words(name);
  words += ": ";
  // Gives "name: what: reason" normally, but "name: reason" when the reason already tells the
  // whole story.
  if (!reason.says_all()) {
    words += what;
    words += ": ";
  }
  words += ReasonWords(status, reason);
  return words;
}

void NoteFileFailure(std::string_view name, std::string_view what, std::int32_t status,
                     const platform::FileResult& reason) {
  dosrt::NoteEndCause(FileFailureWords(name, what, status, reason));
}

}  // namespace kestran::driver
