#pragma once
// How many framed windows the toolkit's stack holds: for tests, which check
// that every window opened is closed again. The program never asks.
namespace kestran::screen {

int OpenWindowCount();

}  // namespace kestran::screen
