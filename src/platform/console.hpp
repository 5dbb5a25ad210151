#pragma once
// Readies the console for the program before anything is printed: UTF-8 in and out, the
// colour sequences of the log understood, and output written byte for byte. Whatever it
// changes in the console is put back when the process ends. Does nothing on Linux, whose
// terminals already work that way.

namespace korvel::platform {

void SetUpConsole();

// Whether colour sequences may go to the descriptor `fd` (1 or 2): it is a terminal (on Windows
// a console that took the colour mode in SetUpConsole), NO_COLOR is unset or empty, and TERM is
// not "dumb". Files, pipes and the log never get them.
bool ConsoleTakesColour(int fd);

// The environment's part of that: NO_COLOR (https://no-color.org) and TERM=dumb.
bool ColourAllowedByEnvironment();

}  // namespace korvel::platform
