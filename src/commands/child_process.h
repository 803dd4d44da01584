// Child processes of the page commands: started without a shell, found on the
// search path the way the C library's exec family finds them.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace pelmo {

enum class ChildOutput {
  kInherit,  // the child writes where the shell writes
  kDevNull,  // standard output and error go to the null device
};

// argv[0] is the program, looked up on PATH unless it holds a "/". Standard
// input is inherited.

// Starts the child and returns at once. Nobody waits for it to end, yet it
// leaves no zombie behind: a detached thread reaps it.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv,
                                                ChildOutput output);

// Starts the child and waits for it; its wait status, or the start failure.
std::expected<int, std::string> run_and_wait(const std::vector<std::string>& argv,
                                             ChildOutput output);

}  // namespace pelmo
