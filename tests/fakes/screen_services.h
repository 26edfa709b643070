#pragma once
// The screen side of the platform alone, for tests of the run-time, the
// console and the toolkit: a fresh screen, a fake display (of the test's
// kind), keyboard and clock, installed as the services in use while the
// object lives.
#include "fakes/fakes.h"
#include "platform/services.h"
#include "screen/screen.h"

namespace kestran::fakes {

template <class DisplayFake = FakeDisplay>
struct ScreenServices {
  ScreenServices() {
    services.screen = &screen;
    services.display = &display;
    services.keyboard = &keyboard;
    services.clock = &clock;
    platform::InstallServices(&services);
  }
  ~ScreenServices() { platform::InstallServices(nullptr); }
  ScreenServices(const ScreenServices&) = delete;
  ScreenServices& operator=(const ScreenServices&) = delete;

  screen::Screen screen;
  DisplayFake display;
  FakeKeyboard keyboard;
  FakeClock clock;
  platform::Services services;
};

}  // namespace kestran::fakes
