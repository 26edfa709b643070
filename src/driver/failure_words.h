#pragma once
// The driver's words for the standard-error line (platform/failure_note.h):
// which file, what could not be done with it, and why.
#include <cstdint>
#include <string_view>

namespace kestran::driver {

// name + ": " + what + ": " + the system's reason for the failed call (the
// status's own text when the system gave none), and how long the engine
// waited when another process held the file. A reason that says what was not
// done (a link not followed) stands in place of `what`. Noted as the end's
// cause.
void NoteFileFailure(std::string_view name, std::string_view what, std::int32_t status);

}  // namespace kestran::driver
