// quorvel-video IN.y4m OUT.y4m [--strength S]: a 4:2:0 video through the
// video algorithm object of libquorvel.so, frame by frame as a camera
// preview, and the frame rate it reached.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/quorvel.h"
#include "tools/segment/kernel_build_notice.h"
#include "tools/segment/opencl_failure.h"
#include "tools/video/y4m_stream.h"

namespace {

// Exit codes: 2 for a command line that is refused before any file is opened, 1 for an exception
// out of Video.
constexpr int kUsageError = 2;
constexpr int kRunError = 1;

constexpr char kUsageLine[] = "usage: quorvel-video IN.y4m OUT.y4m [--strength S]\n";
constexpr char kHelp[] =
    "\n"
    "Blurs the background of a video behind the people in it, as the camera\n"
    "preview of a phone would: faces are followed by the library's tracker and\n"
    "the person is segmented every few frames in the background.\n"
    "\n"
    "  IN.y4m         a YUV4MPEG2 stream of 4:2:0 frames (ffmpeg -pix_fmt yuv420p)\n"
    "  OUT.y4m        the stream to write, of the same size and rate\n"
    "  --strength S   blur strength: 0 none, 1 a wide open lens (the default)\n"
    "  -h, --help     this text\n"
    "\n"
    "Frames are handed over at the stream's frame rate, as a camera delivers them\n"
    "(the person is segmented in the background meanwhile); the frames per second\n"
    "that the processing alone would reach are printed on standard error.\n";

struct Options {
  std::string input, output;
  float strength = 1.0f;
};

// Owns the algorithm object, so that it is shut down on every way out of Video, exceptions
// included. Uninit comes before Release, which gives the object up, and it also runs when Init
// itself has failed.
struct VideoObject {
  quorvel::VideoAlgorithm* p = nullptr;
  ~VideoObject() {
    if (p) {
      p->Uninit();
      p->Release();
    }
  }
};

// The descriptor only points into the frame's vectors: the frame must outlive it and its planes
// must not be resized meanwhile. Half the width is an exact chroma pitch because the reader
// refuses odd sides.
quorvel::ImageDescriptor I420(y4m::Frame& frame, int width, int height) {
  quorvel::ImageDescriptor d{};
  d.format = quorvel::kPixelFormatI420;
  d.width = width;
  d.height = height;
  d.plane[0] = frame.y.data();
  d.plane[1] = frame.u.data();
  d.plane[2] = frame.v.data();
  d.pitch[0] = width;
  d.pitch[1] = d.pitch[2] = width / 2;
  return d;
}

void Check(int32_t result, const std::string& what) {
  if (result != 0) throw std::runtime_error(what + ": " + DescribeOpenClFailure(result));
}

// The header's F<num>:<den>; 30 when it says nothing usable.
double FramesPerSecond(const std::string& rate) {
  char* end = nullptr;
  const double num = std::strtod(rate.c_str(), &end);
  // "30000:1001" gives about 29.97; a rate without a colon, such as "25", is divided by 1.
  const double den = *end == ':' ? std::strtod(end + 1, nullptr) : 1.0;
  const double fps = den > 0.0 ? num / den : 0.0;
  // "0:0" ends up here as 0 and becomes 30. The bounds also keep the period in Stream between 1 ms
  // and 1 s.
  return std::isfinite(fps) && fps >= 1.0 && fps <= 1000.0 ? fps : 30.0;
}

void Stream(y4m::Reader& reader, quorvel::VideoAlgorithm* object, y4m::Writer* writer) {
  const y4m::StreamInfo& info = reader.info();
  y4m::Frame in, out;
  quorvel::FrameInput frame{quorvel::kOrientUpright, nullptr};
  int frames = 0;
  double seconds = 0.0;
  const std::chrono::duration<double> period(1.0 / FramesPerSecond(info.rate));
  // Deadlines are absolute, so processing time does not add to the period: at 25 frames per
  // second, 10 ms of work leaves about 30 ms of sleep. After a slow frame the deadline is already
  // past and the loop runs on without sleeping until it has caught up.
  auto due = std::chrono::steady_clock::now();
  while (reader.Next(&in)) {
    std::this_thread::sleep_until(due);
    due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    // The copy gives the output planes their sizes before dst points at them.
    out = in;
    quorvel::ImageDescriptor src = I420(in, info.width, info.height);
    quorvel::ImageDescriptor dst = I420(out, info.width, info.height);
    const auto start = std::chrono::steady_clock::now();
    Check(object->Process(&src, quorvel::kFrameFlagPreview, &frame, &dst),
          "frame " + std::to_string(frames + 1) + " cannot be processed");
    // Counts only the time inside Process; reading, sleeping and writing stay out of the reported
    // rate.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer->Write(out);
    ++frames;
  }
  // Closed before the report, so a stream that could not be written whole throws instead of
  // printing a result.
  writer->Close();
  std::fprintf(stderr, "quorvel-video: %d frames of %d x %d, %.1f ms of processing each: %.1f frames per second\n",
               frames, info.width, info.height, frames > 0 ? 1000.0 * seconds / frames : 0.0,
               seconds > 0.0 ? frames / seconds : 0.0);
}

int Video(const Options& o) {
  std::error_code error;
  // Has to come before the writer opens the output, which empties an existing file. The path
  // comparison alone would miss a link or another spelling of the same file; with the error code,
  // an output that does not exist yet counts as different instead of throwing.
  if (o.output == o.input || std::filesystem::equivalent(o.input, o.output, error)) {
    throw std::runtime_error(o.output + ": the output may not replace the input");
  }
  y4m::Reader reader(o.input);
  const y4m::StreamInfo& info = reader.info();
  VideoObject object;
  Check(Create_Quorvel_Video_Algorithm(0, &object.p), "the video object cannot be made");
  int option = 0;
  {
    // The block ends the notice's life as soon as Init is done, before any frame is processed.
    const KernelBuildNotice notice("quorvel-video");
    Check(object.p->Init(&option, 0), "the video object cannot start");
  }
  quorvel::AlgorithmParam param{};
  param.paramType = quorvel::kParamRefocus;
  param.strength = o.strength;
  Check(object.p->SetParam(&param), "the parameters were refused");

  // Opened only once the input, the object and the parameters have been accepted, so an earlier
  // failure leaves an existing output file untouched.
  y4m::Writer writer(o.output, info);
  try {
    Stream(reader, object.p, &writer);
  } catch (...) {
    // No partial stream stays behind.
    std::remove(o.output.c_str());
    throw;
  }
  return 0;
}

bool ParseStrength(const std::string& text, float* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  // The whole text must be a number: "0.5" passes, while "0.5x", "-1" and "nan" are refused and
  // leave *out as it was. There is no upper limit.
  if (*end != '\0' || !std::isfinite(v) || v < 0.0f) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  std::string problem;
  for (int i = 1; i < argc && problem.empty(); ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::printf("%s%s", kUsageLine, kHelp);
      return 0;
    }
    if (arg == "--strength" || arg.rfind("--strength=", 0) == 0) {
      // 11 is the length of "--strength=". A missing value becomes an empty string, which
      // ParseStrength refuses.
      const std::string value = arg == "--strength" ? (i + 1 < argc ? argv[++i] : "") : arg.substr(11);
      if (!ParseStrength(value, &options.strength)) problem = "--strength takes a number of at least 0";
    } else if (arg.size() > 1 && arg[0] == '-') {
      problem = "unknown option " + arg;
    } else {
      positional.push_back(arg);
    }
  }
  if (problem.empty() && positional.size() != 2) problem = "IN.y4m and OUT.y4m are needed";
  if (!problem.empty()) {
    std::fprintf(stderr, "quorvel-video: %s\n%s(quorvel-video --help says more)\n", problem.c_str(), kUsageLine);
    return kUsageError;
  }
  options.input = positional[0];
  options.output = positional[1];
  try {
    return Video(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-video: %s\n", e.what());
    return kRunError;
  }
}
