// The photo reader and writer of the host programs: photographs in every way
// they come (any extension, any EXIF orientation, inks instead of RGB) and
// every way they break (truncated, corrupt, lying about their size).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "support/photo.h"
#include "support/photo_fixtures.h"
#include "tools/photo/photo_files.h"

namespace {

using phototest::Bytes;
using phototest::JpegOptions;

// Tests reuse these names, and a later write replaces the earlier file, so each case must read its
// file back before the next one writes.
std::string TempPath(const std::string& name) { return ::testing::TempDir() + name; }

// Largest difference of any channel of any pixel; images of other sizes are
// infinitely far apart.
int MaxDifference(const photo::RgbImage& a, const photo::RgbImage& b) {
  // Two bytes differ by at most 255, so 1 << 20 exceeds each tolerance used here and a wrong size
  // fails the same check as wrong colours.
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 1 << 20;
  int worst = 0;
  // The bytes are promoted to int before the subtraction, so the difference can be negative and
  // abs is needed.
  for (size_t i = 0; i < a.rgb.size(); ++i) worst = std::max(worst, std::abs(a.rgb[i] - b.rgb[i]));
  return worst;
}

// Three by two blocks of distinct colours: no turn or mirror of it looks the same.
photo::RgbImage Upright() { return phototest::BlockPicture(3, 2, 16); }

// Sides of the upright picture, used to say where the first stored row and column come from.
enum class Side { kTop, kBottom, kLeft, kRight };

// The stored pixels of a camera that saw `upright`, for the orientation tag
// whose meaning is "the stored row 0 is the picture's `row0` side, the stored
// column 0 its `column0` side".
photo::RgbImage StoredAs(const photo::RgbImage& upright, Side row0, Side column0) {
  // When row 0 is the left or right side, a stored row runs along a column of the picture, so
  // width and height swap.
  const bool rowsAreColumns = row0 == Side::kLeft || row0 == Side::kRight;
  photo::RgbImage stored;
  stored.width = rowsAreColumns ? upright.height : upright.width;
  stored.height = rowsAreColumns ? upright.width : upright.height;
  stored.rgb.resize(upright.rgb.size());
  const int w = upright.width, h = upright.height;
  for (int sy = 0; sy < stored.height; ++sy) {
    for (int sx = 0; sx < stored.width; ++sx) {
      // Finds, for stored pixel (sx, sy), the upright pixel (x, y) it shows. With row 0 on the
      // right and column 0 at the top, a 48 x 32 picture is stored as 32 x 48; stored (0, 0) takes
      // x = 48 - 1 - 0 = 47, y = 0, the top right corner.
      int x, y;
      if (rowsAreColumns) {
        // The stored row picks the upright column, counted from the side that row 0 stands for.
        x = row0 == Side::kLeft ? sy : w - 1 - sy;
        y = column0 == Side::kTop ? sx : h - 1 - sx;
      } else {
        // Without a swap, rows map to rows and columns to columns, each possibly reversed.
        y = row0 == Side::kTop ? sy : h - 1 - sy;
        x = column0 == Side::kLeft ? sx : w - 1 - sx;
      }
      for (int c = 0; c < 3; ++c) {
        stored.rgb[(static_cast<size_t>(sy) * stored.width + sx) * 3 + c] =
            upright.rgb[(static_cast<size_t>(y) * w + x) * 3 + c];
      }
    }
  }
  return stored;
}

TEST(PhotoReader, TurnsEveryExifOrientationUpright) {
  // The eight combinations cover the four turns and their mirror images. Orientations 5 to 8 are
  // the ones that swap width and height.
  const struct {
    int orientation;
    Side row0, column0;
  } kCases[] = {
      {1, Side::kTop, Side::kLeft},     {2, Side::kTop, Side::kRight},   {3, Side::kBottom, Side::kRight},
      {4, Side::kBottom, Side::kLeft},  {5, Side::kLeft, Side::kTop},    {6, Side::kRight, Side::kTop},
      {7, Side::kRight, Side::kBottom}, {8, Side::kLeft, Side::kBottom},
  };
  const photo::RgbImage upright = Upright();
  for (const auto& c : kCases) {
    // The EXIF block declares its own byte order, so the same tag must be understood in both.
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "orientation " << c.orientation << (bigEndian ? ", big" : ", little")
                                        << "-endian EXIF");
      JpegOptions options;
      options.orientation = c.orientation;
      options.bigEndian = bigEndian;
      const std::string path = TempPath("oriented.jpg");
      phototest::WriteFile(path, phototest::EncodeRgbJpeg(StoredAs(upright, c.row0, c.column0), options));
      const photo::RgbImage read = photo::LoadPhoto(path);
      EXPECT_EQ(read.width, upright.width);
      EXPECT_EQ(read.height, upright.height);
      // JPEG is lossy, so a small difference is allowed; a wrong turn moves whole blocks of colour
      // and goes far beyond it.
      EXPECT_LE(MaxDifference(read, upright), 3);
    }
  }
}

TEST(PhotoReader, KeepsAPictureWithoutOrInvalidOrientationAsStored) {
  const photo::RgbImage picture = Upright();
  // Valid orientations are 1 to 8; values on either side of that range must leave the pixels
  // alone.
  for (int orientation : {0, 9, 0xFFFF}) {
    SCOPED_TRACE(orientation);
    JpegOptions options;
    options.orientation = orientation;
    const std::string path = TempPath("unturned.jpg");
    phototest::WriteFile(path, phototest::EncodeRgbJpeg(picture, options));
    EXPECT_LE(MaxDifference(photo::LoadPhoto(path), picture), 3);
  }
}

// Patches of four inks (0 none .. 255 full) and the RGB they print.
TEST(PhotoReader, ConvertsCmykAndYcckJpegs) {
  // Each expected channel is (255 - ink) * (255 - black) / 255. For the last patch: 155 * 195 /
  // 255 = 119, 205 * 195 / 255 = 157 and 55 * 195 / 255 = 42, rounded.
  const struct {
    uint8_t ink[4];
    uint8_t rgb[3];
  } kPatches[] = {
      {{0, 0, 0, 0}, {255, 255, 255}}, {{255, 0, 0, 0}, {0, 255, 255}},   {{0, 255, 255, 0}, {255, 0, 0}},
      {{0, 0, 0, 255}, {0, 0, 0}},     {{0, 0, 0, 128}, {127, 127, 127}}, {{100, 50, 200, 60}, {119, 157, 42}},
  };
  // The patches stand side by side, each 8 x 8, so the six of them make a picture of 48 x 8.
  const int side = 8, count = static_cast<int>(std::size(kPatches));
  const struct {
    const char* name;
    phototest::InkSpace space;
    bool adobe;  // Adobe's files store every ink inverted
  } kFiles[] = {
      {"CMYK, Adobe", phototest::InkSpace::kCmyk, true},
      {"YCCK, Adobe", phototest::InkSpace::kYcck, true},
      {"CMYK, no Adobe marker", phototest::InkSpace::kCmyk, false},
  };
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.name);
    Bytes inks(static_cast<size_t>(side) * count * side * 4);
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side * count; ++x) {
        for (int c = 0; c < 4; ++c) {
          const uint8_t ink = kPatches[x / side].ink[c];
          // An ink of 100 is stored as 155 in an Adobe file and as 100 otherwise. The expected
          // colours are the same for both, so the reader has to notice the marker.
          inks[(static_cast<size_t>(y) * side * count + x) * 4 + c] = f.adobe ? 255 - ink : ink;
        }
      }
    }
    const std::string path = TempPath("inks.jpg");
    phototest::WriteFile(path, phototest::EncodeInkJpeg(side * count, side, inks, f.space, f.adobe));
    const photo::RgbImage read = photo::LoadPhoto(path);
    // Checked with ASSERT because the pixel offsets below rely on this size.
    ASSERT_EQ(read.width, side * count);
    ASSERT_EQ(read.height, side);
    for (int p = 0; p < count; ++p) {
      // The middle of the patch, away from its neighbours. Patch 2 is read at row 4, column 20,
      // which is byte (4 * 48 + 20) * 3 = 636.
      const uint8_t* rgb = &read.rgb[(static_cast<size_t>(side / 2) * read.width + p * side + side / 2) * 3];
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[c], kPatches[p].rgb[c], 4) << "patch " << p << " channel " << c;
    }
  }
}

// Takes the bytes by value, so the caller's copy stays whole for the other cases. The size must
// not exceed the original, since resize would then append zeros.
Bytes Truncated(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// Works on its own copy too, which lets one encoded picture serve many damaged variants in the
// table.
Bytes Edited(Bytes bytes, const std::function<void(Bytes&)>& edit) {
  edit(bytes);
  return bytes;
}

// Every file either reads as the picture it holds or fails with a message
// that says what is wrong; none reads as something else.
TEST(PhotoReader, ReadsOrRefusesEachFile) {
  const photo::RgbImage picture = Upright();
  const Bytes jpeg = phototest::EncodeRgbJpeg(picture);
  JpegOptions progressive;
  progressive.progressive = true;
  const Bytes progressiveJpeg = phototest::EncodeRgbJpeg(picture, progressive);
  const Bytes png = phototest::EncodeRgbPng(picture);
  // Offset at which the compressed data begins; the cases below use it to damage the scan and
  // leave the headers intact.
  const size_t scan = phototest::JpegScanStart(jpeg);
  // The content decides how a file is read, so a wrong or missing extension is no error. Oversized
  // headers must be refused by their pixel count: 65536 * 65537 is 4295032832, which would wrap to
  // 65536 in 32 bits and look small. A claim of 4000 x 3000 is a plausible size, so there it is
  // the missing data that must be reported.
  const struct {
    const char* name;
    const char* file;  // the name it is read under
    Bytes content;
    const char* error;  // nullptr: reads as `picture`; else part of the message
  } kCases[] = {
      {"JPEG", "photo.jpg", jpeg, nullptr},
      {"upper-case extension", "PHOTO.JPG", jpeg, nullptr},
      {"mixed-case long extension", "photo.JpEg", jpeg, nullptr},
      {"progressive JPEG", "photo.jpeg", progressiveJpeg, nullptr},
      {"PNG", "photo.png", png, nullptr},
      {"upper-case PNG", "PHOTO.PNG", png, nullptr},
      {"a PNG named .jpg", "photo.jpg", png, nullptr},
      {"a JPEG named .png", "photo.png", jpeg, nullptr},
      {"a JPEG without extension", "photo", jpeg, nullptr},
      {"text named .png", "notes.png", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "neither a PNG nor a JPEG"},
      {"empty file", "empty.jpg", Bytes(), "neither a PNG nor a JPEG"},
      {"JPEG with stray bytes between its segments", "padded.jpg",
       Edited(jpeg,
              [](Bytes& b) {
                // Offset 20 is the first byte after the two-byte start marker and the 18 bytes of
                // the JFIF segment, so the zeros fall between two segments.
                b.insert(b.begin() + 20, {0, 0, 0});
              }),
       nullptr},  // after the JFIF segment
      {"progressive JPEG with stray bytes after a scan", "padded.jpg",
       Edited(progressiveJpeg,
              [](Bytes& b) {
                // Walks to the first real marker after the scan data begins. FF 00 is an escaped
                // data byte and FF D0 to FF D7 are restart markers, both part of the scan, so they
                // are skipped.
                size_t at = phototest::JpegScanStart(b);
                while (!(b[at] == 0xFF && b[at + 1] != 0 && (b[at + 1] < 0xD0 || b[at + 1] > 0xD7))) ++at;
                // The stray bytes go in front of that marker, and the reader must skip them to
                // find the next segment.
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), {1, 2, 3});
              }),
       nullptr},
      {"JPEG cut in its header", "cut.jpg", Truncated(jpeg, 40), "truncated or corrupt JPEG"},
      {"JPEG cut in its scan", "cut.jpg", Truncated(jpeg, scan + (jpeg.size() - scan) / 2),
       "truncated or corrupt JPEG"},
      {"JPEG without its end marker", "cut.jpg", Truncated(jpeg, jpeg.size() - 2), "truncated or corrupt JPEG"},
      {"progressive JPEG cut", "cut.jpg", Truncated(progressiveJpeg, progressiveJpeg.size() * 2 / 3),
       "truncated or corrupt JPEG"},
      {"JPEG with an end marker in its scan", "corrupt.jpg",
       Edited(jpeg, [scan](Bytes& b) { b[scan + 40] = 0xFF, b[scan + 41] = 0xD9; }), "truncated or corrupt JPEG"},
      {"JPEG with a restart marker it never declared", "corrupt.jpg",
       Edited(jpeg, [scan](Bytes& b) { b[scan + 40] = 0xFF, b[scan + 41] = 0xD3; }), "truncated or corrupt JPEG"},
      {"JPEG whose header claims 60000 x 60000", "huge.jpg",
       Edited(jpeg, [](Bytes& b) { phototest::SetJpegFrameSize(b, 60000, 60000); }), "claims 3600000000 pixels"},
      {"JPEG whose header claims more than it holds", "lying.jpg",
       Edited(jpeg, [](Bytes& b) { phototest::SetJpegFrameSize(b, 4000, 3000); }), "truncated or corrupt JPEG"},
      {"PNG cut in its header", "cut.png", Truncated(png, 20), "truncated or corrupt PNG"},
      {"PNG cut in its data", "cut.png", Truncated(png, png.size() / 2), "truncated or corrupt PNG"},
      {"PNG with a damaged data byte", "corrupt.png", Edited(png, [](Bytes& b) { b[b.size() / 2] ^= 0x55; }),
       "truncated or corrupt PNG"},
      {"PNG whose header claims 100000 x 100000", "huge.png",
       Edited(png, [](Bytes& b) { phototest::SetPngHeaderSize(b, 100000, 100000); }), "claims 10000000000 pixels"},
      {"PNG whose sides multiply past 32 bits", "huge.png",
       Edited(png, [](Bytes& b) { phototest::SetPngHeaderSize(b, 65536, 65537); }), "claims 4295032832 pixels"},
      {"PNG whose header claims more than it holds", "lying.png",
       Edited(png, [](Bytes& b) { phototest::SetPngHeaderSize(b, 4000, 3000); }), "truncated or corrupt PNG"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, because the file name is part of the test and several cases
    // share one.
    const std::filesystem::path folder = TempPath(std::string("case-") + c.name);
    std::filesystem::create_directories(folder);
    const std::string path = (folder / c.file).string();
    phototest::WriteFile(path, c.content);
    if (c.error == nullptr) {
      // A null error means the file must decode to the picture, within JPEG loss.
      EXPECT_LE(MaxDifference(photo::LoadPhoto(path), picture), 3);
    } else {
      try {
        const photo::RgbImage read = photo::LoadPhoto(path);
        // Reached only when nothing was thrown; the size shows what the reader made of the file.
        ADD_FAILURE() << "read as " << read.width << " x " << read.height;
      } catch (const std::runtime_error& e) {
        // rfind with position 0 matches only at the start, so this checks that the message begins
        // with the path.
        EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    }
  }
}

// Files that made the reader allocate gigabytes from a header of a few bytes.
TEST(PhotoReader, RefusesTheFilesThatClaimedGigabytes) {
  const struct {
    const char* file;
    const char* error;
  } kCases[] = {
      {"jpeg_header_4g.jpg", "truncated or corrupt JPEG"},
      {"png_header_10g.png", "claims 10000000000 pixels"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    // A failed huge allocation would throw std::bad_alloc, which is not a runtime_error, so it
    // escapes the handler and fails the test.
    try {
      photo::LoadPhoto(testsupport::FixturePath(c.file));
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(PhotoReader, SaysWhyAFileCannotBeOpened) {
  // The inner handler checks the exact text and throws again, so the macro still sees the
  // exception. If nothing is thrown, the macro itself reports the failure.
  EXPECT_THROW(
      {
        try {
          photo::LoadPhoto("/nonexistent/photo.jpg");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "/nonexistent/photo.jpg: cannot open (No such file or directory)");
          throw;
        }
      },
      std::runtime_error);
}

TEST(PhotoWriter, ChoosesTheFormatByExtension) {
  // The last extension of the last path component counts, in any letter case. A dot in a folder
  // name does not matter, "mask.png.txt" is a txt file, and ".png" is a name without an extension.
  const struct {
    const char* path;
    bool known;
    photo::PhotoFormat format;
  } kCases[] = {
      {"mask.png", true, photo::PhotoFormat::kPng},
      {"MASK.PNG", true, photo::PhotoFormat::kPng},
      {"mask.jpg", true, photo::PhotoFormat::kJpeg},
      {"mask.JPG", true, photo::PhotoFormat::kJpeg},
      {"mask.jpeg", true, photo::PhotoFormat::kJpeg},
      {"dir.png/mask.JpEg", true, photo::PhotoFormat::kJpeg},
      {"mask.tif", false, {}},
      {"mask", false, {}},
      {"mask.png.txt", false, {}},
      {"png", false, {}},
      {".png", false, {}},
      {"mask.", false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    if (c.known) {
      EXPECT_EQ(photo::OutputFormatOf(c.path), c.format);
    } else {
      // The format column is only a filler for these rows and is not compared.
      EXPECT_THROW(photo::OutputFormatOf(c.path), std::runtime_error);
    }
  }
}

TEST(PhotoWriter, WritesWhatTheExtensionSaysAndReadsBack) {
  photo::GrayImage mask;
  mask.width = 40;
  mask.height = 24;
  // Columns 0 to 19 are black and 20 to 39 white in each row, a hard edge down the middle.
  for (int i = 0; i < mask.width * mask.height; ++i) mask.pixels.push_back(static_cast<uint8_t>(i % 40 < 20 ? 0 : 255));
  const struct {
    const char* file;
    uint8_t firstByte;  // of the format's signature
    // PNG must return the exact values. JPEG blurs a little around the edge, which crosses a block
    // of 8 columns (16 to 23), so it gets some room.
    int tolerance;
  } kCases[] = {{"mask.png", 0x89, 0}, {"mask.PNG", 0x89, 0}, {"mask.jpg", 0xFF, 8}, {"mask.JPEG", 0xFF, 8}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string path = TempPath(c.file);
    photo::SaveGray(mask, path);
    const Bytes bytes = phototest::ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    // The first byte shows the format really written, which a successful reading would not, as the
    // reader ignores the extension.
    EXPECT_EQ(bytes[0], c.firstByte);
    const photo::RgbImage read = photo::LoadPhoto(path);
    ASSERT_EQ(read.width, mask.width);
    ASSERT_EQ(read.height, mask.height);
    int worst = 0;
    for (size_t i = 0; i < mask.pixels.size(); ++i) {
      // A gray file is read back as RGB, so all three channels must repeat the mask value.
      for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(read.rgb[i * 3 + ch] - mask.pixels[i]));
    }
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST(PhotoWriter, WritesColourPicturesByExtension) {
  const photo::RgbImage picture = phototest::BlockPicture(4, 3, 16);
  const struct {
    const char* file;
    uint8_t firstByte;
    int tolerance;
  } kCases[] = {{"colour.png", 0x89, 0}, {"colour.jpg", 0xFF, 12}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string path = TempPath(c.file);
    photo::SaveRgb(picture, path);
    EXPECT_EQ(phototest::ReadFile(path).at(0), c.firstByte);
    // Flat blocks come back within the codec's error away from their edges.
    const photo::RgbImage read = photo::LoadPhoto(path);
    ASSERT_EQ(read.width, picture.width);
    int worst = 0;
    // Starting at 4 in steps of 16 takes one pixel inside each 16 x 16 block, four pixels from its
    // nearest edges.
    for (int y = 4; y < read.height; y += 16) {
      for (int x = 4; x < read.width; x += 16) {
        for (int ch = 0; ch < 3; ++ch) {
          const size_t i = (static_cast<size_t>(y) * read.width + x) * 3 + ch;
          worst = std::max(worst, std::abs(read.rgb[i] - picture.rgb[i]));
        }
      }
    }
    EXPECT_LE(worst, c.tolerance);
  }
  // An extension without a format is an error; no default format is used.
  EXPECT_THROW(photo::SaveRgb(picture, TempPath("colour.bmp")), std::runtime_error);
}

TEST(PhotoWriter, RefusesAPathItCannotWriteAndLeavesNothingBehind) {
  // A valid 2 x 2 image, so the first two failures can only come from the path.
  photo::GrayImage mask{2, 2, {0, 1, 2, 3}};
  EXPECT_THROW(photo::SaveGray(mask, "/nonexistent/mask.png"), std::runtime_error);
  EXPECT_THROW(photo::SaveGray(mask, TempPath("mask.bmp")), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(TempPath("mask.bmp")));
  // A picture without pixels is refused even though the path is fine, and no empty file may
  // remain.
  EXPECT_THROW(photo::SaveGray(photo::GrayImage{}, TempPath("empty.png")), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(TempPath("empty.png")));
}

TEST(PhotoWriter, ChecksTheOutputBeforeAnyWork) {
  const std::filesystem::path dir = TempPath("check");
  // The folder's name ends in .png so that it passes the extension check and is refused for being
  // a folder.
  std::filesystem::create_directories(dir / "folder.png");
  const std::string input = (dir / "photo.png").string();
  phototest::WriteFile(input, phototest::EncodeRgbPng(Upright()));
  const std::string existing = (dir / "old-mask.png").string();
  // An earlier result that may be overwritten later; its three bytes show whether the check itself
  // touched it.
  phototest::WriteFile(existing, Bytes{1, 2, 3});
  // The two links give the input photograph other names, so comparing path strings would not
  // recognise it.
  std::filesystem::create_symlink(input, dir / "link.png");
  std::filesystem::create_hard_link(input, dir / "hard.png");
  // Accepted are new files and an existing ordinary file. The input must be recognised under its
  // own path, through a "." component, through a symbolic link and through a hard link, since
  // writing there would destroy the photograph.
  const struct {
    std::string output;
    const char* error;  // nullptr: accepted
  } kCases[] = {
      {(dir / "mask.png").string(), nullptr},
      {(dir / "mask.JPG").string(), nullptr},
      {existing, nullptr},
      {(dir / "mask.tif").string(), "must end in .png, .jpg or .jpeg"},
      {(dir / "missing" / "mask.png").string(), "cannot be written (No such file or directory)"},
      {(dir / "folder.png").string(), "is a folder"},
      {input, "is the input photograph"},
      {(dir / "." / "photo.png").string(), "is the input photograph"},
      {(dir / "link.png").string(), "is the input photograph"},
      {(dir / "hard.png").string(), "is the input photograph"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.output);
    if (c.error == nullptr) {
      // The check must not throw for a file that does not exist yet, as long as its folder does.
      EXPECT_NO_THROW(photo::CheckOutputPath(c.output, input));
    } else {
      try {
        photo::CheckOutputPath(c.output, input);
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        // Looks for part of the message, so a refusal for the wrong reason also fails.
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    }
  }
  // The check leaves the folder as it was.
  EXPECT_FALSE(std::filesystem::exists(dir / "mask.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "mask.JPG"));
  // The accepted existing file must be neither emptied nor replaced, which opening it for writing
  // as a trial would do.
  EXPECT_EQ(phototest::ReadFile(existing), (Bytes{1, 2, 3}));
}

}  // namespace
