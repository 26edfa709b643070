#pragma once
// The driver's words for the standard-error line (dosrt/failure_note.h):
// which file, what could not be done with it, and why.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_result.h"

namespace kestran::driver {

// name + ": " + what + ": " + the system's reason kept with the failed
// operation's status (the status's own text when the system gave none),
// and how long the engine waited when another process held the file. A
// reason that says what was not done (a link not followed) stands in place
// of `what`. Noted as the end's cause.
void NoteFileFailure(std::string_view name, std::string_view what, std::int32_t status,
                     const platform::FileResult& reason);
// The same words, for a note of another kind.
std::string FileFailureWords(std::string_view name, std::string_view what, std::int32_t status,
                             const platform::FileResult& reason);
// The reason alone: the system's, or the status's own text.
std::string ReasonWords(std::int32_t status, const platform::FileResult& reason);

}  // namespace kestran::driver
