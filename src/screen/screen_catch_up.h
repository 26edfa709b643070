#pragma once
// Drawing put off until something can show it. The program names what
// brings the screen model up to date; every toolkit call, every frame that
// goes out and every end runs that first, so whatever is shown, and
// whatever is drawn over it, is exactly what drawing at once would give.
#include "platform/services.h"

namespace kestran::platform {

namespace detail {
extern void (*pending_catch_up)();
// The services the catch-up is owed to (their installation's number):
// nothing is owed to the screen of services installed since.
extern unsigned pending_for_services;
}  // namespace detail

// The model is behind until `catch_up` has run (one at a time: a later call
// replaces an earlier one, so the program names one that draws all it owes).
inline void DrawLater(void (*catch_up)()) {
  detail::pending_catch_up = catch_up;
  detail::pending_for_services = detail::services_installed;
}

inline bool ScreenBehind() {
  return detail::pending_catch_up != nullptr && detail::pending_for_services == detail::services_installed;
}

// Brings the model up to date now, if it is behind.
inline void CatchUpScreen() {
  if (!ScreenBehind()) return;
  void (*catch_up)() = detail::pending_catch_up;
  detail::pending_catch_up = nullptr;
  catch_up();
}

}  // namespace kestran::platform
