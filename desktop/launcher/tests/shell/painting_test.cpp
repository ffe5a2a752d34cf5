/*
 * Pins how a few facts about the machine decide whether pages paint without compositing and
 * whether the window draws on the CPU. The facts go through choose_painting_path, and
 * painting_note then takes the same facts along with the resulting path, so both arguments have to
 * come from one Machine. Two inputs to those facts are tested on their own: what a GL renderer
 * name says, on plain strings, and whether a render node opens, on a scratch folder. No test here
 * needs a real GPU.
 */
#include "shell/painting.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace ruvo {
namespace {

TEST(Painting, SoftwareRasterizersAreToldFromGpus) {
  for (const char* renderer :
       {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer",
        "zink (llvmpipe (LLVM 15.0.6, 256 bits))", "SWRAST"}) {
    EXPECT_TRUE(is_software_gl_renderer(renderer)) << renderer;
  }
  // The AMD name contains "LLVM 15.0.6" and is still a GPU, so matching on "LLVM" alone would fail
  // here. An empty name does not count as software either.
  for (const char* renderer : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
                               "AMD Radeon RX 6600 (navy_flounder, LLVM 15.0.6, DRM 3.49)",
                               "NVIDIA GeForce GTX 1080/PCIe/SSE2", "virgl (Apple M1)", ""}) {
    EXPECT_FALSE(is_software_gl_renderer(renderer)) << renderer;
  }
}

// Filled by position in the tests: {true, {}, true, false} is a render node, no renderer name,
// compositing chosen, renderer not chosen. Swapping the two last fields would still compile and
// quietly change what the cases mean.
struct Machine {
  bool render_node = false;
  std::optional<std::string> gl_renderer;
  bool user_chose_compositing = false;
  bool user_chose_renderer = false;

  PaintingFacts facts() const {
    PaintingFacts facts;
    facts.has_render_node = render_node;
    facts.gl_renderer = gl_renderer;
    facts.user_chose_compositing = user_chose_compositing;
    facts.user_chose_renderer = user_chose_renderer;
    return facts;
  }
};

TEST(Painting, OnlyAMachineWithoutAUsableGpuChangesAndTheUsersChoicesStand) {
  struct Case {
    const char* name;
    Machine machine;
    bool without_compositing;
    bool with_cpu_renderer;
  };
  // Each user choice switches off only its own half. Without a render node both results would be
  // true; once the user has set compositing, without_compositing turns false while
  // with_cpu_renderer stays true. A renderer that was not asked for counts as a usable GPU.
  const std::vector<Case> cases = {
      {"no render node", {}, true, true},
      {"render node, renderer not asked", {true, {}}, false, false},
      {"render node with a GPU", {true, "Mesa Intel(R) UHD Graphics 620"}, false, false},
      {"render node, software GL", {true, "llvmpipe (LLVM 15.0.6, 256 bits)"}, true, true},
      {"user set the engine's compositing switch", {false, {}, true, false}, false, true},
      {"user named the toolkit's renderer", {false, {}, false, true}, true, false},
      {"user chose both", {false, {}, true, true}, false, false},
  };
  for (const Case& c : cases) {
    const PaintingPath path = choose_painting_path(c.machine.facts());
    EXPECT_EQ(path.without_compositing, c.without_compositing) << c.name;
    EXPECT_EQ(path.with_cpu_renderer, c.with_cpu_renderer) << c.name;
  }
}

TEST(Painting, TheNoteSaysWhyAndWhatChangedOnlyWhenSomethingDid) {
  const Machine bare{};
  EXPECT_EQ(painting_note(bare.facts(), choose_painting_path(bare.facts())),
            "[ruvo window] no usable GPU (no render node): pages paint without compositing; the "
            "window draws on the CPU");
  const Machine software{true, "llvmpipe (LLVM 15.0.6, 256 bits)", false, true};
  EXPECT_EQ(painting_note(software.facts(), choose_painting_path(software.facts())),
            "[ruvo window] no usable GPU (software GL: llvmpipe (LLVM 15.0.6, 256 bits)): pages "
            "paint without compositing");
  // Silent for two different reasons: the first machine has a GPU, the second has none but the
  // user made both choices.
  for (const Machine& quiet :
       {Machine{true, "Mesa Intel(R) UHD Graphics 620"}, Machine{false, {}, true, true}}) {
    EXPECT_EQ(painting_note(quiet.facts(), choose_painting_path(quiet.facts())), std::nullopt);
  }
}

TEST(Painting, TheGlRendererIsAskedOnlyWhereItCanChangeSomething) {
  EXPECT_FALSE(should_ask_gl_renderer(Machine{}.facts()));
  EXPECT_TRUE(should_ask_gl_renderer(Machine{true, {}}.facts()));
  EXPECT_TRUE(should_ask_gl_renderer(Machine{true, {}, true, false}.facts()));
  EXPECT_FALSE(should_ask_gl_renderer(Machine{true, {}, true, true}.facts()));
}

TEST(Painting, ARenderNodeCountsOnlyWhenItOpens) {
  const auto dri = std::filesystem::path(::testing::TempDir()) / "painting-dri";
  std::filesystem::remove_all(dri);
  EXPECT_FALSE(has_usable_render_node(dri)) << "no folder";

  std::filesystem::create_directories(dri);
  std::ofstream(dri / "card0").put('\n');
  std::filesystem::create_directory(dri / "by-path");
  EXPECT_FALSE(has_usable_render_node(dri)) << "a display node alone renders nothing here";

  // A dangling link where a render node should be: it does not open.
  std::filesystem::create_symlink(dri / "gone", dri / "renderD128");
  EXPECT_FALSE(has_usable_render_node(dri));

  // renderD128 still dangles beside it, so the search has to go on past a node that does not open.
  std::ofstream(dri / "renderD129").put('\n');
  EXPECT_TRUE(has_usable_render_node(dri));
  std::filesystem::remove_all(dri);
}

}  // namespace
}  // namespace ruvo
