// quorvel-portrait IN OUT [--strength S] [--quality 1..4] [--faces ...]
// [--shape RES] [--style 2|3] [-v]: a photograph through the still-image
// algorithm object of libquorvel.so, as a camera host would run it: the
// picture as an NV21 frame, the object made by the exported factory, the
// result written back as PNG or JPEG.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "face/detector/face_detector.h"
#include "platform/nu_mem.h"
#include "quorvel/quorvel.h"
#include "tools/photo/photo_files.h"
#include "tools/photo/photo_yuv.h"
#include "tools/segment/kernel_build_notice.h"
#include "tools/segment/opencl_failure.h"

namespace {

// Exit statuses: a script can tell a command line that was not understood from a photograph that
// could not be processed.
constexpr int kUsageError = 2;
constexpr int kRunError = 1;

constexpr char kUsageLine[] =
    "usage: quorvel-portrait IN OUT [--strength S] [--quality 1..4] [--faces x,y,w,h[;x,y,w,h...]]\n"
    "                        [--shape RES] [--style 2|3] [-v]\n";
constexpr char kHelp[] =
    "\n"
    "Blurs the background of a portrait photograph as a wide-aperture lens would:\n"
    "the person stays sharp, bright background spots open into bokeh discs.\n"
    "\n"
    "  IN             a PNG or JPEG photograph (told apart by their content; a\n"
    "                 JPEG's EXIF orientation is applied)\n"
    "  OUT            the picture to write, PNG or JPEG as its extension says\n"
    "  --strength S   blur strength: 0 none, 1 a wide open lens (the default),\n"
    "                 larger values (up to 16) blur wider still\n"
    "  --quality Q    1 fast (112 x 112 network), 2 balanced (192), 3 best (288,\n"
    "                 the default), 4 finest (288 with the finest refinement)\n"
    "  --faces LIST   the faces as x,y,w,h rectangles in pixels of the upright\n"
    "                 photograph, separated by ';' (at most 10); without it the\n"
    "                 library's own face detector finds them\n"
    "  --shape RES    a bokeh shape resource made by quorvel-shape\n"
    "  --style 2|3    a stylised blur instead of the lens blur: 2 a soft lens\n"
    "                 blur, 3 a zoom burst around the first face\n"
    "  -v             the faces used and the time of each step, on standard error\n"
    "  -h, --help     this text\n"
    "\n"
    "A photograph in which no face is found comes out unchanged. The first run on\n"
    "a machine builds the OpenCL kernels, once; the driver keeps them in its\n"
    "kernel cache (PoCL: POCL_CACHE_DIR, by default ~/.cache/pocl/kcache).\n";

// What the command line asks for. A style of 0 means the lens blur, while 2 and 3 later become the
// parameter type as they stand. An empty shape means that no resource was asked for.
struct Options {
  std::string input, output, shape;
  float strength = 1.0f;
  int quality = 3;
  int style = 0;
  bool facesGiven = false;
  std::vector<quorvel::FaceRect> faces;
  bool verbose = false;
  bool help = false;
};

// Accepts text only if strtol uses it up to the end, so "3x" is refused. A number too large for
// long comes back as the limit of long, which lies outside the ranges that the callers pass. *out
// is written on success only.
bool ParseInt(const std::string& text, long lowest, long highest, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < lowest || v > highest) return false;
  *out = v;
  return true;
}

bool ParseStrength(const std::string& text, float* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  // strtof also reads "inf" and "nan" and turns an overflow into infinity, so the finite test is
  // needed beside the sign test.
  if (*end != '\0' || !std::isfinite(v) || v < 0.0f) return false;
  *out = v;
  return true;
}

// x,y,w,h[;x,y,w,h...]: at most ten rectangles of positive size.
bool ParseFaces(const std::string& text, std::vector<quorvel::FaceRect>* out) {
  // After the last item, end is the text's size and start moves one past it, which ends the loop.
  // An empty text or a trailing ';' leaves start equal to the size instead: one more, empty item
  // is read, and the missing comma refuses it.
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(';', start), text.size());
    const std::string item = text.substr(start, end - start);
    long v[4];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      // The fourth number takes the rest of the item, so in "1,2,3,4,5" it reads "4,5" and
      // ParseInt refuses it.
      const size_t comma = i < 3 ? item.find(',', at) : item.size();
      if (comma == std::string::npos) return false;
      // A corner may lie left of or above the picture, but width and height start at 1. With these
      // limits the sums below stay within 200000 and fit in 32 bits.
      if (!ParseInt(item.substr(at, comma - at), i < 2 ? -100000 : 1, 100000, &v[i])) return false;
      at = comma + 1;
    }
    if (at != item.size() + 1) return false;
    // From corner and size to edges: 10,20,30,40 becomes left 10, top 20, right 40, bottom 60.
    out->push_back(quorvel::FaceRect{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                                     static_cast<int32_t>(v[0] + v[2]), static_cast<int32_t>(v[1] + v[3])});
    start = end + 1;
  }
  // The count covers the whole vector, so rectangles from an earlier --faces on the same command
  // line count towards the limit too.
  return !out->empty() && out->size() <= static_cast<size_t>(quorvel::kMaxFaces);
}

// "--name value" or "--name=value".
bool OptionValue(int argc, char** argv, int* i, const std::string& name, std::string* value) {
  // In the two-argument form *i moves on to the value, so that the caller's loop does not read it
  // again as an argument of its own. "--name=" succeeds with an empty value and leaves the refusal
  // to the caller.
  const std::string arg = argv[*i];
  if (arg == name) {
    if (*i + 1 >= argc) return false;
    *value = argv[++*i];
    return true;
  }
  if (arg.rfind(name + "=", 0) == 0) {
    *value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

// Returns false with a message for the user in *problem.
bool ParseOptions(int argc, char** argv, Options* o, std::string* problem) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    long n = 0;
    if (arg == "-h" || arg == "--help") {
      // Help ends the parsing at once: later arguments are not looked at, and input and output
      // stay empty.
      o->help = true;
      return true;
    } else if (arg == "-v") {
      o->verbose = true;
    } else if (arg.rfind("--strength", 0) == 0) {
      // The branch is entered on the prefix alone, so a misspelling such as "--strengths" also
      // lands here. OptionValue matches neither form of it, and the user sees this option's
      // message instead of the one for unknown options.
      if (!OptionValue(argc, argv, &i, "--strength", &value) || !ParseStrength(value, &o->strength)) {
        *problem = "--strength takes a number of at least 0";
        return false;
      }
    } else if (arg.rfind("--quality", 0) == 0) {
      if (!OptionValue(argc, argv, &i, "--quality", &value) || !ParseInt(value, 1, 4, &n)) {
        *problem = "--quality takes 1, 2, 3 or 4";
        return false;
      }
      o->quality = static_cast<int>(n);
    } else if (arg.rfind("--style", 0) == 0) {
      if (!OptionValue(argc, argv, &i, "--style", &value) || !ParseInt(value, 2, 3, &n)) {
        *problem = "--style takes 2 or 3";
        return false;
      }
      o->style = static_cast<int>(n);
    } else if (arg.rfind("--faces", 0) == 0) {
      if (!OptionValue(argc, argv, &i, "--faces", &value) || !ParseFaces(value, &o->faces)) {
        *problem = "--faces takes one to ten x,y,w,h rectangles separated by ';'";
        return false;
      }
      o->facesGiven = true;
    } else if (arg.rfind("--shape", 0) == 0) {
      // An empty path is refused here because Portrait would take it to mean that no shape was
      // given.
      if (!OptionValue(argc, argv, &i, "--shape", &o->shape) || o->shape.empty()) {
        *problem = "--shape takes a resource file";
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      *problem = "unknown option " + arg;
      return false;
    } else {
      // A lone "-" is also taken as a file name, since the option test above asks for more than
      // one character.
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    *problem = "IN and OUT are needed";
    return false;
  }
  o->input = positional[0];
  o->output = positional[1];
  return true;
}

// Times steps that follow one another: each Done reports the time since the previous Done, or
// since construction for the first. The steady clock keeps the figures right when the system time
// is changed.
class StepClock {
 public:
  explicit StepClock(bool verbose) : verbose_(verbose) {}
  void Done(const char* step) {
    const auto now = std::chrono::steady_clock::now();
    if (verbose_) {
      std::fprintf(stderr, "quorvel-portrait: %-22s %8.1f ms\n", step,
                   std::chrono::duration<double, std::milli>(now - last_).count());
    }
    // Restarted even when nothing is printed, so each interval begins where the last one ended.
    last_ = now;
  }

 private:
  bool verbose_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Shuts the algorithm object down on each way out of Portrait, also when Check throws halfway.
// Uninit has to come before Release, after which the pointer may not be used. p stays null until
// the factory fills it in, hence the test.
struct ImageObject {
  quorvel::ImageAlgorithm* p = nullptr;
  ~ImageObject() {
    if (p) {
      p->Uninit();
      p->Release();
    }
  }
};

std::vector<uint8_t> ReadResource(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  // The extra parentheses around the first iterator keep the compiler from reading this line as a
  // function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only an empty or oversized file is refused here; a shorter one goes on to LoadResource, whose
  // result decides.
  if (bytes.empty() || bytes.size() > quorvel::kShapeResourceSize) {
    throw std::runtime_error(path + ": not a shape resource (" + std::to_string(bytes.size()) +
                             " bytes; quorvel-shape makes them)");
  }
  return bytes;
}

// Describes the frame without copying it: the planes point into the frame's vectors, so the frame
// has to outlive the descriptor and its vectors may not be resized meanwhile.
quorvel::ImageDescriptor Nv21Descriptor(photo::Yuv420Image& frame) {
  quorvel::ImageDescriptor d{};
  d.format = quorvel::kPixelFormatNv21;
  d.width = frame.width;
  d.height = frame.height;
  d.plane[0] = frame.y.data();
  d.plane[1] = frame.chroma.data();
  // Both planes have the same row length: a chroma row holds width / 2 pairs of two bytes, so 4000
  // pixels give 2000 pairs, again 4000 bytes.
  d.pitch[0] = d.pitch[1] = frame.width;
  return d;
}

// The faces that the library's detector finds in the upright frame, with
// the same detector and search as the object's: for reporting them and for
// the zoom burst's centre.
std::vector<quorvel::FaceRect> DetectedFaces(quorvel::ImageDescriptor& frame) {
  // The memory manager works inside this 20 MiB block (20 << 20 bytes), so the block has to live
  // until the manager is destroyed below.
  std::vector<uint8_t> block(20 << 20);
  MemMgr mgr = NuMemMgrCreate(block.data(), block.size());
  FaceDetector* detector = nullptr;
  std::vector<quorvel::FaceRect> faces;
  // A failure to create the detector or to run it gives the same empty list as a picture without
  // faces; nothing is thrown.
  if (FaceDetectorCreate(mgr, &detector, 0, 16, quorvel::kMaxFaces) == 0) {
    // The detector takes the global ImageDescriptor, a different type from
    // quorvel::ImageDescriptor, so the fields are carried over one by one. The two unused planes
    // are null with pitch 0.
    ImageDescriptor image{frame.format,
                          frame.width,
                          frame.height,
                          {frame.plane[0], frame.plane[1], nullptr, nullptr},
                          {frame.pitch[0], frame.pitch[1], 0, 0}};
    FaceDetectResult* result = nullptr;
    if (FaceDetectorDetect(mgr, detector, 5, &image, &result, nullptr, nullptr) == 0) {
      for (int32_t i = 0; i < result->count; ++i) {
        const FaceRect& r = result->rects[i];
        // Copied out here, while the detector and the block behind it still exist.
        faces.push_back(quorvel::FaceRect{r.left, r.top, r.right, r.bottom});
      }
    }
    // The detector goes before the memory manager it was created from.
    FaceDetectorDestroy(mgr, detector);
  }
  NuMemMgrDestroy(mgr);
  return faces;
}

void PrintFaces(const char* source, const std::vector<quorvel::FaceRect>& faces) {
  std::fprintf(stderr, "quorvel-portrait: %zu face(s) %s:", faces.size(), source);
  for (const quorvel::FaceRect& r : faces) {
    // Turned back from edges to x,y,w,h, the form that --faces takes, so a printed rectangle can
    // be given to a later run.
    std::fprintf(stderr, " %d,%d,%d,%d", r.left, r.top, r.right - r.left, r.bottom - r.top);
  }
  std::fprintf(stderr, "\n");
}

// Builds the one parameter block for SetParam. The lens blur needs the strength alone and returns
// early; the stylised blurs also need a focus point, which is the only use of the faces and the
// frame size here.
quorvel::AlgorithmParam ParamsOf(const Options& o, const std::vector<quorvel::FaceRect>& faces, int width, int height) {
  quorvel::AlgorithmParam param{};
  if (o.style == 0) {
    param.paramType = quorvel::kParamRefocus;
    param.strength = o.strength;
    return param;
  }
  // ParseOptions lets only 2 and 3 through, and those numbers are the parameter types themselves.
  param.paramType = o.style;
  // The middle of the frame stands in when there is no face to centre on. Otherwise it is the
  // middle of the first one: edges 10 and 40 give 25.
  int32_t focusX = width / 2, focusY = height / 2;
  if (!faces.empty()) {
    focusX = (faces[0].left + faces[0].right) / 2;
    focusY = (faces[0].top + faces[0].bottom) / 2;
  }
  const float full = o.style == quorvel::kParamStyleZoom ? 100.0f : 70.0f;
  // The styles take a whole number, and strengths above 1 count as 1. A strength of 0.5 becomes 50
  // for the zoom burst and 35 for the soft blur.
  const int32_t strength = static_cast<int32_t>(std::lround(std::fmin(o.strength, 1.0f) * full));
  if (o.style == quorvel::kParamStyleZoom) {
    param.style = quorvel::StyleParam{focusX, focusY, strength, 30, 10, 20, 20};
  } else {
    param.style = quorvel::StyleParam{focusX, focusY, strength, 30, 1, 0, 0};
  }
  return param;
}

// Turns a non-zero result into an exception, which main prints after the guards in Portrait have
// cleaned up. `what` says which step failed, and the code is put into words behind it.
void Check(int32_t result, const char* what) {
  if (result != 0) throw std::runtime_error(std::string(what) + ": " + DescribeOpenClFailure(result));
}

// Takes one photograph from file to file. Failures leave as exceptions, so a return means that the
// picture was written. The object is used in a fixed order: create, Init, SetParam, LoadResource
// if a shape was given, then Process.
int Portrait(const Options& o) {
  // Everything that can be refused is refused before any work is spent.
  photo::CheckOutputPath(o.output, o.input);
  StepClock clock(o.verbose);
  const std::vector<uint8_t> resource = o.shape.empty() ? std::vector<uint8_t>() : ReadResource(o.shape);
  const photo::RgbImage picture = photo::LoadPhoto(o.input);
  clock.Done("read");
  photo::Yuv420Image frame = photo::RgbToYuv420(photo::EvenSides(picture), photo::Yuv420Layout::kNv21);
  quorvel::ImageDescriptor src = Nv21Descriptor(frame);
  // Starting as a copy gives the output buffers of the right size, and keeps the source apart from
  // it for the comparison after Process.
  photo::Yuv420Image result = frame;
  quorvel::ImageDescriptor dst = Nv21Descriptor(result);
  clock.Done("to NV21");

  std::vector<quorvel::FaceRect> reported = o.faces;
  // This extra detection costs time, so it runs only when the faces are to be printed or a style
  // needs a centre.
  if (!o.facesGiven && (o.verbose || o.style != 0)) {
    reported = DetectedFaces(src);
    clock.Done("faces (for the report)");
  }
  if (o.verbose) PrintFaces(o.facesGiven ? "given" : "found by the library's detector", reported);

  // Declared after both frames, so it is destroyed before the pixel buffers that Process is given.
  ImageObject object;
  Check(Create_Quorvel_Image_Algorithm(0, &object.p), "the still-image object cannot be made");
  int option = 0;
  {
    // The block ends the watch as soon as Init returns or throws. Process gets a notice of its own
    // below.
    const KernelBuildNotice notice("quorvel-portrait");
    Check(object.p->Init(&option, o.quality), "the still-image object cannot start");
  }
  clock.Done("init");
  const quorvel::AlgorithmParam param = ParamsOf(o, reported, frame.width, frame.height);
  Check(object.p->SetParam(&param), "the parameters were refused");
  if (!resource.empty()) {
    if (object.p->LoadResource(resource.data(), static_cast<uint32_t>(resource.size())) != 0) {
      throw std::runtime_error(o.shape + ": the shape resource was refused");
    }
    clock.Done("shape");
  }

  quorvel::FaceInput faces{};
  // ParseFaces has already held this count to kMaxFaces.
  faces.count = static_cast<int32_t>(o.faces.size());
  for (size_t i = 0; i < o.faces.size(); ++i) {
    faces.rect[i] = o.faces[i];
    faces.orient[i] = quorvel::kOrientUpright;
  }
  // Without --faces the pointer is null and the library looks for the faces itself; what
  // DetectedFaces found is not passed on.
  quorvel::FrameInput input{quorvel::kOrientUpright, o.facesGiven ? &faces : nullptr};
  {
    const KernelBuildNotice notice("quorvel-portrait");
    Check(object.p->Process(&src, quorvel::kFrameFlagStill, &input, &dst), "the photograph cannot be processed");
  }
  clock.Done("process");
  if (!o.facesGiven && result.y == frame.y && result.chroma == frame.chroma) {
    std::fprintf(stderr, "quorvel-portrait: warning: no face was found; the photograph comes out unchanged\n");
  }
  // Cuts off the column or row that EvenSides added: a 4001 x 3001 photograph is processed as 4002
  // x 3002 and comes back as 4001 x 3001.
  const photo::RgbImage out = photo::Yuv420ToRgb(result, picture.width, picture.height);
  clock.Done("to RGB");
  photo::SaveRgb(out, o.output);
  clock.Done("write");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string problem;
  if (!ParseOptions(argc, argv, &options, &problem)) {
    std::fprintf(stderr, "quorvel-portrait: %s\n%s(quorvel-portrait --help says more)\n", problem.c_str(), kUsageLine);
    return kUsageError;
  }
  // Has to come before Portrait, because --help leaves the file names empty.
  if (options.help) {
    std::printf("%s%s", kUsageLine, kHelp);
    return 0;
  }
  try {
    return Portrait(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-portrait: %s\n", e.what());
    return kRunError;
  }
}
