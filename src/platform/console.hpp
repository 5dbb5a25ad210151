#pragma once
// Readies the console for the program before anything is printed: UTF-8 in and out, the
// colour sequences of the log understood, and output written byte for byte. Whatever it
// changes in the console is put back when the process ends. Does nothing on Linux, whose
// terminals already work that way.

namespace korvel::platform {

void SetUpConsole();

}  // namespace korvel::platform
