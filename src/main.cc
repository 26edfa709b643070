/*
 * Answers the information options first; otherwise sets up the platform's services and returns
 * what the program's entry returns.
 */
#include <string>
#include <vector>

#include "driver/help_and_version.h"
#include "driver/program.h"
#include "linux/batch_writes.h"
#include "linux/posix_process.h"
#include "linux/real_services.h"

int main(int argc, char** argv) {
  // --help and --version are answered before the terminal is taken over.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  kestran::linux::PosixProcess process;
  if (auto code = kestran::driver::AnswerInformationOptions(arguments, process, kestran::linux::BatchWriteWayWords)) return *code;
  kestran::linux::RealPlatform platform(argc, argv);
  // This passes a pointer into platform, a local that lives until ProgramEntry has returned.
  kestran::platform::InstallServices(&platform.services());
  return kestran::driver::ProgramEntry();
}
