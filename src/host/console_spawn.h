// Starting a console program of the suite and waiting for it, as the module runs the external
// submit program. The program and its arguments are an argument vector: nothing is ever given to a
// shell, so no argument can change what runs.
#pragma once

#include <string>
#include <vector>

// Runs `argv` (argv[0] the program, searched on PATH when it has no '/'), waits for it to end and
// stores its exit status in *exitCode (-1 when it did not end normally). `show`, `wait` and
// `finalText` are accepted as the suite passes them; the call always waits. False (with *exitCode -1
// and *error, when given, set to the reason) when the program could not be started.
bool ConsoleSpawn(const std::vector<std::string>& argv, int show, bool wait, int* exitCode, const char* finalText,
                  std::string* error = nullptr);
