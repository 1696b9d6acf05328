// quorvel-blowfish-tables OUT.cpp: writes the Blowfish cipher's initial
// P-array and S-boxes, the hexadecimal digits of pi's fractional part in
// order (P[0] to P[17], then S-box 0 to S-box 3), as C++ arrays.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/blowfish_tables/pi_hex_digits.h"

namespace {

constexpr size_t kPWords = 18;
constexpr size_t kSBoxWords = 256;
constexpr size_t kSBoxes = 4;

void WriteWords(std::FILE* out, const std::vector<uint32_t>& words, size_t first, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::fprintf(out, "%s0x%08X,", i % 6 == 0 ? "\n    " : " ", static_cast<unsigned>(words[first + i]));
  }
  std::fprintf(out, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvel-blowfish-tables OUT.cpp\n");
    return 2;
  }
  const std::vector<uint32_t> words = PiFractionWords(kPWords + kSBoxes * kSBoxWords);
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::fprintf(stderr, "quorvel-blowfish-tables: cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Made by quorvel-blowfish-tables (tools/blowfish_tables) from the hexadecimal\n"
               "// digits of pi; do not edit.\n"
               "#include \"interface/blowfish_tables.h\"\n\n"
               "const uint32_t kBlowfishInitialP[18] = {");
  WriteWords(out, words, 0, kPWords);
  std::fprintf(out, "};\n\nconst uint32_t kBlowfishInitialS[4][256] = {\n");
  for (size_t box = 0; box < kSBoxes; ++box) {
    std::fprintf(out, "  {");
    WriteWords(out, words, kPWords + box * kSBoxWords, kSBoxWords);
    std::fprintf(out, "  },\n");
  }
  std::fprintf(out, "};\n");
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "quorvel-blowfish-tables: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
