// korvel-cli: the process entry. Everything else lives in the library the tests link.

#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "cli/command.hpp"
#include "cli/dispatch.hpp"
#include "core/activity.hpp"
#include "core/log.hpp"
#include "platform/console.hpp"
#include "platform/host.hpp"
#include "platform/interrupt.hpp"
#include "platform/terminal.hpp"

int main(int argc, char** argv) {
  korvel::platform::SetUpConsole();
  korvel::cli::CommandTable table;
  korvel::app::RegisterCommands(table);
  // A console that is no terminal is a file or a pipe, most often of a scheduled run: its
  // lines carry the date.
  const auto cleanup = korvel::SetupLogging(korvel::platform::ConsoleTakesColour(1),
                                            !korvel::platform::IsTerminal(1));
  // Ctrl-C and SIGTERM say what they stopped and what the work left behind.
  korvel::platform::OnInterrupt([](const std::string& how) {
    korvel::Log().WriteDirect(korvel::InterruptionMessage(korvel::CurrentActivity(), how));
  });

  const std::vector<std::string> args = korvel::platform::CommandLineArguments(argc, argv);
  korvel::Status st;
  try {
    st = korvel::cli::RunCLI(table, args);
  } catch (const std::bad_alloc&) {
    // The stages turn the allocations they expect to be large into errors of their own; this
    // is the last line, so no allocation failure ends the program without a word.
    st = korvel::Fail("out of memory");
  }
  if (!st) {
    if (const auto attention = korvel::cli::AttentionExitStatus(st.error())) {
      cleanup();
      std::cout.flush();
      return *attention;
    }
  }
  if (!st) {
    korvel::Log().Err("", {korvel::LogField(st.error())});
    std::cout.flush();
    std::exit(1);
  }
  cleanup();
  return 0;
}
