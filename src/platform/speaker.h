#pragma once

namespace kestran::platform {

class Speaker {
 public:
  virtual ~Speaker() = default;
  // Sounds the speaker at a frequency in hertz.
  virtual void Tone(int hertz) = 0;
  // Silences it.
  virtual void Off() = 0;
};

}  // namespace kestran::platform
