#pragma once
// Drawing put off until something can show it. The program names what
// brings the screen model up to date; every toolkit call, every frame that
// goes out and every end runs that first, so whatever is shown, and
// whatever is drawn over it, is exactly what drawing at once would give.
#include "platform/services.h"

namespace kestran::screen {

namespace detail {
struct OwedDrawing {
  void (*catch_up)() = nullptr;
  // The services the catch-up is owed to (their installation's number):
  // nothing is owed to the screen of services installed since.
  unsigned for_services = 0;
};
extern OwedDrawing owed_drawing;
}  // namespace detail

// Nothing owed (the program's reset).
inline void ForgetOwedDrawing() { detail::owed_drawing = {}; }

// The model is behind until `catch_up` has run (one at a time: a later call
// replaces an earlier one, so the program names one that draws all it owes).
inline void DrawLater(void (*catch_up)()) {
  detail::owed_drawing = {catch_up, platform::detail::services_installed};
}

inline bool ScreenBehind() {
  return detail::owed_drawing.catch_up != nullptr &&
         detail::owed_drawing.for_services == platform::detail::services_installed;
}

// Brings the model up to date now, if it is behind.
inline void CatchUpScreen() {
  if (!ScreenBehind()) return;
  void (*catch_up)() = detail::owed_drawing.catch_up;
  detail::owed_drawing.catch_up = nullptr;
  catch_up();
}

}  // namespace kestran::screen
