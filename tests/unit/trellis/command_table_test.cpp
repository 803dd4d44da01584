// What the types promise, checked where the compiler can check it.
#include "trellis/command_table.h"

#include <gtest/gtest.h>

#include <array>
#include <type_traits>

#include "trellis/gui.h"

namespace {

struct Row {
  std::string_view name;
  int mode;
};

constexpr std::array kDistinct{Row{"tts_speak", 0}, Row{"tts_stop", 0}, Row{"tts_speak_", 1}};
constexpr std::array kRepeated{Row{"a", 0}, Row{"b", 0}, Row{"a", 1}};
constexpr std::array<Row, 0> kEmpty{};

static_assert(trellis::command_names_unique(kDistinct));
static_assert(!trellis::command_names_unique(kRepeated));
static_assert(trellis::command_names_unique(kEmpty));

// A token is made by the framework's GUI dispatch alone and never travels:
// no default, no copy, no move.
static_assert(!std::is_default_constructible_v<trellis::GuiToken>);
static_assert(!std::is_copy_constructible_v<trellis::GuiToken>);
static_assert(!std::is_move_constructible_v<trellis::GuiToken>);
static_assert(!std::is_copy_assignable_v<trellis::GuiToken>);

TEST(CommandTable, NamesAreComparedWhole) {
  const Row rows[] = {{"pelmo_gate_open", 0}, {"pelmo_gate_show", 0}};
  EXPECT_TRUE(trellis::command_names_unique(rows));
  const Row twice[] = {{"pelmo_gate_open", 0}, {"pelmo_gate_open", 1}};
  EXPECT_FALSE(trellis::command_names_unique(twice));
}

}  // namespace
