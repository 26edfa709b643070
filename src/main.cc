#include "driver/program.h"
#include "platform/real_services.h"

int main(int argc, char** argv) {
  kestran::platform::RealPlatform platform(argc, argv);
  kestran::platform::InstallServices(&platform.services());
  return kestran::driver::ProgramEntry();
}
