// The Y4M reader and writer of quorvel-video.
#include "tools/video/y4m_stream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "support/random_bytes.h"

namespace {

std::string TempPath(const std::string& name) { return ::testing::TempDir() + name; }

void WriteText(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(Y4m, WrittenStreamReadsBack) {
  y4m::StreamInfo info;
  info.width = 6;
  info.height = 4;
  info.rate = "25:1";
  info.params = " Ip A1:1";
  const std::string path = TempPath("round.y4m");
  // A 6 x 4 frame has 24 luma samples and, halved both ways, 3 x 2 = 6 samples in each chroma
  // plane. Each plane gets its own second argument, so that a mixed-up plane or frame shows.
  y4m::Frame a{RandomBytes(24, 1), RandomBytes(6, 2), RandomBytes(6, 3)};
  y4m::Frame b{RandomBytes(24, 4), RandomBytes(6, 5), RandomBytes(6, 6)};
  {
    y4m::Writer writer(path, info);
    writer.Write(a);
    writer.Write(b);
    writer.Close();
  }
  y4m::Reader reader(path);
  EXPECT_EQ(reader.info().width, 6);
  EXPECT_EQ(reader.info().height, 4);
  EXPECT_EQ(reader.info().rate, "25:1");
  // The remaining header parameters come back as one string, leading space included.
  EXPECT_EQ(reader.info().params, " Ip A1:1");
  y4m::Frame got;
  ASSERT_TRUE(reader.Next(&got));
  EXPECT_EQ(got.y, a.y);
  EXPECT_EQ(got.v, a.v);
  ASSERT_TRUE(reader.Next(&got));
  EXPECT_EQ(got.u, b.u);
  EXPECT_FALSE(reader.Next(&got));
}

TEST(Y4m, RefusesWhatItCannotTake) {
  // One whole 6 x 4 payload: 24 luma bytes and 12 chroma bytes.
  const std::string frame(24 + 12, 'x');
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not_y4m", "P6 6 4 255\n"},
      {"no_size", "YUV4MPEG2 F30:1\n"},
      {"odd_width", "YUV4MPEG2 W5 H4\n"},
      {"colour_444", "YUV4MPEG2 W6 H4 C444\n"},
      {"mono", "YUV4MPEG2 W6 H4 Cmono\n"},
      {"huge", "YUV4MPEG2 W65536 H65536\n"},
      {"long_line", "YUV4MPEG2 W6 H4 X" + std::string(2000, 'a') + "\n"},
  };
  for (const auto& c : cases) {
    const std::string path = TempPath(std::string(c.name) + ".y4m");
    WriteText(path, c.bytes);
    // Construction alone has to throw: a bad header is reported before any frame is asked for.
    EXPECT_THROW(y4m::Reader reader(path), std::runtime_error) << c.name;
  }
  EXPECT_THROW(y4m::Reader reader(TempPath("missing.y4m")), std::runtime_error);
  // Frames cut short or without their header.
  for (const std::string& body : {std::string("FRAME\n") + frame.substr(0, 30), std::string("FRAMX\n") + frame}) {
    const std::string path = TempPath("cut.y4m");
    WriteText(path, "YUV4MPEG2 W6 H4 C420jpeg\n" + body);
    // This header is good, so the constructor has to succeed; a throw here would fall outside
    // EXPECT_THROW and fail the test. The error must come from Next: the first body holds 30 of
    // its 36 bytes, the second has all 36 behind a wrong marker.
    y4m::Reader reader(path);
    y4m::Frame f;
    EXPECT_THROW(reader.Next(&f), std::runtime_error);
  }
}

}  // namespace
