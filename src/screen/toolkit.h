#pragma once
// The text-mode screen toolkit: writing, clearing, frames, a stack of framed
// windows, the cursor and a wait that a key ends. Columns 1 to 80, rows 1 to
// 25; coordinates and colours are used as unsigned bytes. Nothing here moves
// the cursor unless it says so, and nothing scrolls but MoveAreaUp.
#include <cstdint>
#include <string_view>

namespace kestran::screen {

// (bg << 4) | fg, kept to 8 bits: a background of 8 sets the blink bit.
std::uint8_t TextAttribute(int fg, int bg);

// The text, cut to 80, from the cell on in screen order (past column 80 it
// goes on at column 1 of the next row), never past the last cell.
void ShowText(int column, int row, int fg, int bg, std::string_view text);
void ShowTextCentred(int row, int fg, int bg, std::string_view text);
void ShowTextBetween(int left, int right, int row, int fg, int bg, std::string_view text);
void ClearArea(int x1, int y1, int x2, int y2, int fg, int bg);
void ClearRow(int row, int fg, int bg);
// Moves the cells of columns x1 to x2 in rows y1 + 1 to y2 up one row, so a
// list in the area scrolls without being written again; row y2 keeps its
// cells for the caller to write over.
void MoveAreaUp(int x1, int y1, int x2, int y2);
// Styles 1 (single), 2 (double) and 4 (double horizontals, single verticals).
void DrawFilledFrame(int x1, int y1, int x2, int y2, int fg, int bg, int style);
// Saves the rectangle's cells with the cursor position and shape on a stack
// of at most 10, then draws the frame. A full stack opens nothing.
void OpenFramedWindow(int x1, int y1, int x2, int y2, int fg, int bg, int style);
// Puts back the most recent window's cells and cursor; nothing when empty.
void CloseTopWindow();

void SetHiddenCursor();
// Scan lines 6 to 7 (the colour screen), visible.
void SetNormalCursor();
void MoveCursor(int column, int row);

// Waits in steps of 100 ms, at most milliseconds / 100 - 1 of them; a key
// waiting after a step is read and dropped and ends the wait.
void WaitKeyOrTime(std::uint16_t milliseconds);

// Start-up steps of the toolkit's modules.
// Back to the state a run finds (the program's reset; tests).
void ResetToolkit();
void InitCursorSaver();   // records the start-up cursor shape
void InitWindowStack();   // empties the window stack
// Puts back the video mode and the cursor shape recorded at start-up.
void RestoreStartScreen();

}  // namespace kestran::screen
