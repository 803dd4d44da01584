// Runs the example program as a child process and collects its output.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace trellis_e2e {

class ExampleProcess : public pelmo::e2e::ChildProcess {
 public:
  // `env` entries ("NAME=value") replace or add to this process's environment.
  ExampleProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}, Stdin stdin_mode = Stdin::kInherit)
      : ChildProcess(program, args, env_changes(env), stdin_mode) {}

 private:
  static pelmo::e2e::EnvChanges env_changes(const std::vector<std::string>& env) {
    pelmo::e2e::EnvChanges changes;
    for (const auto& entry : env) {
      const auto eq = entry.find('=');
      changes[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    return changes;
  }
};

}  // namespace trellis_e2e
