// A program's source keeps the kernels wanted and everything that is not a
// kernel, whatever the comments and nested braces around them say.
#include <gtest/gtest.h>

#include <string>

#include "segnet/program_source.h"

namespace {

// Runs GpuKernelsOnly over one small program text with three name filters: one that drops a single
// kernel, one that keeps them all and one that keeps none. The results are searched for fragments
// that must stay or go.
TEST(ProgramSource, LeavesOutTheKernelsNotWanted) {
  // The braces inside comments are unbalanced, so counting them would end keepA early or run dropB
  // on into keepC.
  const std::string text =
      "#define ARGS(x) __global float* x\n"
      "inline float helper(float v) { return v; }\n"
      "// __kernel void commented(void) { }\n"
      "__kernel void keepA(ARGS(p)) {\n"
      "  if (p[0] > 0) { p[0] = helper(p[0]); }  /* } */\n"
      "}\n"
      "__kernel void dropB(ARGS(p)) {\n"
      "  // a brace in a comment: {\n"
      "  for (int i = 0; i < 2; ++i) { p[i] = 0; }\n"
      "}\n"
      "__kernel  void\n  keepC(ARGS(p)) { p[1] = 1; }\n"
      "/* tail { */\n";
  const std::string out =
      GpuKernelsOnly(text.data(), text.size(), [](const std::string& name) { return name != "dropB"; });
  EXPECT_NE(out.find("__kernel void keepA"), std::string::npos);
  EXPECT_NE(out.find("keepC(ARGS(p)) { p[1] = 1; }"), std::string::npos);
  EXPECT_NE(out.find("inline float helper"), std::string::npos);
  EXPECT_NE(out.find("// __kernel void commented"), std::string::npos);
  EXPECT_NE(out.find("/* tail { */"), std::string::npos);
  EXPECT_EQ(out.find("dropB"), std::string::npos);
  // The body is checked apart from the name, since a cut at the wrong brace could leave part of it
  // behind.
  EXPECT_EQ(out.find("p[i] = 0"), std::string::npos);
  // With nothing dropped the text must come back unchanged, down to its whitespace.
  EXPECT_EQ(GpuKernelsOnly(text.data(), text.size(), [](const std::string&) { return true; }), text);
  const std::string none = GpuKernelsOnly(text.data(), text.size(), [](const std::string&) { return false; });
  EXPECT_EQ(none.find("keep"), std::string::npos);
  EXPECT_NE(none.find("inline float helper"), std::string::npos);
}

}  // namespace
