// Runs a host program through the shell for the program tests and keeps what
// it printed, so that a failing expectation can show the program's own words.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace testsupport {

struct ProgramRun {
  int exitCode = -1;   // -1 when the program did not exit by itself (a signal)
  std::string output;  // standard output and standard error, interleaved
};

inline std::ostream& operator<<(std::ostream& out, const ProgramRun& run) {
  return out << "exit code " << run.exitCode << ", output:\n" << run.output;
}

// `command` is a shell command line; its standard error joins its output.
inline ProgramRun RunProgram(const std::string& command) {
  ProgramRun run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

// A program that runs the OpenCL driver (PoCL) in its process: under the
// sanitizers the driver's own allocations are not ours to report.
// `environment` goes before the command, as VAR=value words.
inline ProgramRun RunOpenClProgram(const std::string& program, const std::string& arguments,
                                   const std::string& environment = "") {
  return RunProgram(environment + " ASAN_OPTIONS=detect_leaks=0:intercept_tls_get_addr=0 " + program + " " + arguments);
}

}  // namespace testsupport
