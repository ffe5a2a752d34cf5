#include "core/output_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo {
namespace {

using Lines = std::vector<std::string>;

// Feeds the chunks in order, then finishes, and collects every line handed on.
Lines split(const std::vector<std::string>& chunks, std::size_t max = 10) {
  LineSplitter splitter(max);
  Lines lines;
  auto emit = [&](std::string line) { lines.push_back(std::move(line)); };
  for (const auto& chunk : chunks) splitter.feed(chunk, emit);
  splitter.finish(emit);
  return lines;
}

TEST(LineSplitter, CutsAtLineBreaksWhereverTheChunksEnd) {
  EXPECT_EQ(split({"one\ntwo\n"}), (Lines{"one", "two"}));
  EXPECT_EQ(split({"o", "ne\nt", "wo"}), (Lines{"one", "two"}));  // the last line has no break
  EXPECT_EQ(split({"a\r\nb\rc\n"}), (Lines{"a", "b", "c"}));      // CR ends a line too
  EXPECT_EQ(split({"\n\n  \n\t\nx\n"}), (Lines{"x"}));            // blank lines are skipped
  EXPECT_EQ(split({""}), Lines{});
}

TEST(LineSplitter, LongLinesAreHandedOnAtOnceCutAndTheRestSkipped) {
  // A line that never ends still shows up, cut, before its end arrives.
  LineSplitter splitter(10);
  Lines lines;
  auto emit = [&](std::string line) { lines.push_back(std::move(line)); };
  splitter.feed("0123456789abc", emit);
  EXPECT_EQ(lines, Lines{"0123456789\u2026"});
  splitter.feed(std::string(100000, 'z'), emit);
  splitter.feed("zzz\nnext\n", emit);
  splitter.finish(emit);
  EXPECT_EQ(lines, (Lines{"0123456789\u2026", "next"}));

  EXPECT_EQ(split({"0123456789"}), Lines{"0123456789"});  // exactly the bound is not cut
  // The cut never splits a character: "é" is two bytes and would straddle the bound.
  EXPECT_EQ(split({"012345678\u00e9xyz\n"}), Lines{"012345678\u2026"});
}

TEST(LineSplitter, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(split({"ok \xff\n"}), Lines{"ok \uFFFD"});
  // A character split across two chunks is put back together.
  EXPECT_EQ(split({"caf\xc3", "\xa9\n"}), Lines{"caf\u00e9"});
}

}  // namespace
}  // namespace ruvo
