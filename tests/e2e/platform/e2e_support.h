// What the C++ end-to-end tests of several areas share: programs run to their
// end, fresh directories, whole files, the shared sign-in record seen from
// outside through secret-tool (the way another program sees it), and the
// fixture of tests that start from no record.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "standin_client.h"

namespace pelmo::e2e {

// Runs argv to its end with `input` on its standard input.
inline ProcessResult run(const std::vector<std::string>& argv, const EnvChanges& env = {},
                         const std::string& input = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  ChildProcess child(argv[0], {argv.begin() + 1, argv.end()}, env, ChildProcess::Stdin::kPipe);
  if (!input.empty()) child.write_stdin(input);
  return child.finish(timeout);
}

// A fresh directory under the platform's scratch folder.
inline std::filesystem::path fresh_dir(const std::string& name) {
  const char* scratch = std::getenv("PELMO_E2E_TMP");
  const std::filesystem::path base = scratch != nullptr && *scratch != '\0'
                                         ? std::filesystem::path(scratch)
                                         : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(base);
  std::string pattern = (base / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The shared record's keyring item, through secret-tool: its generic schema
// differs from ours, as another shell's would.
inline void store_raw_secret(const std::string& secret) {
  const auto result = run({"secret-tool", "store", "--label=other shell", "service",
                           "ir.pelmo.desktop.signin", "username", "shared"},
                          {}, secret);
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

inline std::optional<std::string> lookup_raw_secret() {
  const auto result =
      run({"secret-tool", "lookup", "service", "ir.pelmo.desktop.signin", "username", "shared"});
  if (result.exit_code != 0) return std::nullopt;
  return result.out;
}

inline void clear_raw_secret() {
  (void)run({"secret-tool", "clear", "service", "ir.pelmo.desktop.signin", "username", "shared"});
}

// Each test starts on a reset stand-in, with no shared record and a sign-in
// directory of its own, and leaves no record behind.
class SharedSigninTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_.reset();
    clear_raw_secret();
    dir_ = fresh_dir("signin-dir");
  }
  void TearDown() override { clear_raw_secret(); }

  Standin standin_ = Standin::from_env();
  std::filesystem::path dir_;
};

}  // namespace pelmo::e2e
