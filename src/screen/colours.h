#pragma once
// The sixteen colours of the PC text screen, as the toolkit takes them for a
// foreground or a background. A foreground with kBlink added blinks; a
// background of kDarkGrey or above sets the blink bit of the attribute.
namespace kestran::screen::colour {

inline constexpr int kBlack = 0;
inline constexpr int kBlue = 1;
inline constexpr int kGreen = 2;
inline constexpr int kCyan = 3;
inline constexpr int kRed = 4;
inline constexpr int kMagenta = 5;
inline constexpr int kBrown = 6;
inline constexpr int kLightGrey = 7;
inline constexpr int kDarkGrey = 8;
inline constexpr int kLightBlue = 9;
inline constexpr int kLightGreen = 10;
inline constexpr int kLightCyan = 11;
inline constexpr int kLightRed = 12;
inline constexpr int kLightMagenta = 13;
inline constexpr int kYellow = 14;
inline constexpr int kWhite = 15;
inline constexpr int kBlink = 128;
// As a background: black, with the blink bit of the attribute set.
inline constexpr int kBlinkingBlack = kDarkGrey;

}  // namespace kestran::screen::colour
