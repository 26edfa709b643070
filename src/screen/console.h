#pragma once
// The console: standard output bound to the screen model. Teletype output at
// the cursor in the current text attribute: byte 7 rings the bell, 13 goes to
// column 1, 10 goes down a row and scrolls at row 25, 8 moves back one cell;
// every other byte is a glyph. Console writes are checked operations.
#include <cstdint>
#include <string_view>

namespace kestran::screen {

// Back to the state a run finds (the program's reset; tests).
void ResetConsole();
// The console replacement's start-up: records the start-up text attribute
// and hooks the exit handler that puts the terminal back.
void InitConsole();

void ConsoleWrite(std::string_view text);
// The text, then a line end (13, 10).
void ConsoleWriteLine(std::string_view text = {});
// Spaces over the whole screen in the current text attribute; cursor to (1, 1).
void ConsoleClearScreen();

std::uint8_t ConsoleTextAttribute();
void SetConsoleTextAttribute(std::uint8_t attribute);
// Sets the high-intensity bit of the text attribute.
void ConsoleHighVideo();
// Back to the attribute found at start-up.
void ConsoleNormVideo();

// The program has put the cursor where it belongs at its end (the normal
// end, the usage screen): the exit handler leaves it there. At every other
// end a cursor left among what the screen shows is put below it.
void KeepCursorAtEnd();

}  // namespace kestran::screen
