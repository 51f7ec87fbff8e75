// rkemu_model_tool: writes emulated YOLOv8 model files for the emulated NPU
// runtime, or checks one and prints what it declares.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/emulated/rknn/model_file.h"
#include "platform/emulated/rknn/model_presets.h"

namespace {

// Shown whenever ParseOptions returns false, so a flag or value added there needs adding here too.
const char kUsage[] =
    "usage: rkemu_model_tool --variant yolov8n|yolov8s|yolov8m --output FILE\n"
    "                        [--outputs 9|6] [--layout nchw|nhwc] [--type int8|uint8|fp16|fp32]\n"
    "                        [--backbone-mmacs N]\n"
    "       rkemu_model_tool --check FILE\n";

// A non-empty check selects checking, otherwise a file is written. A backbone_mmacs of -1 means
// the flag was not given; 0 is a real setting, which is why the default is negative.
struct Options {
  std::string variant;
  std::string output;
  std::string check;
  rkemu::Yolov8Layout layout;
  long backbone_mmacs = -1;
};

// Matching is exact and case-sensitive; on failure *type keeps its earlier value.
bool ParseType(const std::string& text, rknn_tensor_type* type) {
  if (text == "int8")
    *type = RKNN_TENSOR_INT8;
  else if (text == "uint8")
    *type = RKNN_TENSOR_UINT8;
  else if (text == "fp16")
    *type = RKNN_TENSOR_FLOAT16;
  else if (text == "fp32")
    *type = RKNN_TENSOR_FLOAT32;
  else
    return false;
  return true;
}

// Reads the arguments as flag and value pairs, so a lone flag at the end fails, whatever it is. A
// repeated flag overrides the earlier one. On failure the options may be partly filled and should
// not be used.
bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (flag == "--variant") {
      options->variant = value;
    } else if (flag == "--output") {
      options->output = value;
    } else if (flag == "--check") {
      options->check = value;
    } else if (flag == "--outputs") {
      if (value != "9" && value != "6") return false;
      // Both totals describe three branches: 9 is three outputs for each, 6 is two.
      options->layout.outputs_per_branch = value == "9" ? 3 : 2;
    } else if (flag == "--layout") {
      if (value != "nchw" && value != "nhwc") return false;
      options->layout.fmt = value == "nchw" ? RKNN_TENSOR_NCHW : RKNN_TENSOR_NHWC;
    } else if (flag == "--type") {
      if (!ParseType(value, &options->layout.type)) return false;
    } else if (flag == "--backbone-mmacs") {
      char* end = nullptr;
      options->backbone_mmacs = std::strtol(value.c_str(), &end, 10);
      // An empty value must be tested on its own, since strtol would give 0 with end at the
      // terminator. The end test rejects trailing text such as "12x", and the sign test keeps a
      // user from entering the -1 that stands for "not given".
      if (value.empty() || *end != '\0' || options->backbone_mmacs < 0 ||
          options->backbone_mmacs > static_cast<long>(rkemu::kMaxBackboneMmacs)) {
        return false;
      }
    } else {
      return false;
    }
  }
  // Writing needs both a variant and an output. Checking forbids a variant, while an output or
  // layout flag given with it is accepted and has no effect. Running without arguments therefore
  // fails and prints the usage.
  return options->check.empty() ? !options->variant.empty() && !options->output.empty()
                                : options->variant.empty();
}

const char* TypeName(rknn_tensor_type type) {
  switch (type) {
    case RKNN_TENSOR_INT8:
      return "INT8";
    case RKNN_TENSOR_UINT8:
      return "UINT8";
    case RKNN_TENSOR_FLOAT16:
      return "FLOAT16";
    case RKNN_TENSOR_FLOAT32:
      return "FLOAT32";
    default:
      return "?";
  }
}

// Any format other than NHWC is printed as NCHW. The padded name and type keep the columns of
// successive lines aligned.
void PrintTensor(const char* kind, size_t index, const rkemu::TensorInfo& t) {
  std::printf("%s %zu %-8s %s [%u, %u, %u, %u] %-7s zp=%d scale=%g\n", kind, index, t.name.c_str(),
              t.fmt == RKNN_TENSOR_NHWC ? "NHWC" : "NCHW", t.dims[0], t.dims[1], t.dims[2],
              t.dims[3], TypeName(t.quant.type), t.quant.zp, static_cast<double>(t.quant.scale));
}

// Prints the description only after ParseModel has accepted the whole file; a file that cannot be
// opened or parsed gives exit status 1.
int Check(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "rkemu_model_tool: cannot open %s\n", path.c_str());
    return 1;
  }
  // Stream buffer iterators copy every byte, including those that formatted reading would skip as
  // white space. The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  rkemu::LoadedModel model;
  std::string error;
  if (!rkemu::ParseModel(bytes.data(), bytes.size(), &model, &error)) {
    std::fprintf(stderr, "rkemu_model_tool: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  const rkemu::ModelDescription& d = model.description;
  std::printf("model %s, backbone %u million MACs, %zu branches, %u bins, %u classes\n",
              d.name.c_str(), d.backbone_mmacs, model.branches.size(), model.bins, model.classes);
  PrintTensor("input ", 0, d.input);
  for (size_t i = 0; i < d.outputs.size(); ++i) PrintTensor("output", i, d.outputs[i]);
  return 0;
}

// Returns 2 when the model cannot be built from the options, as main does for bad usage, and 1
// when the file cannot be written or renamed.
int Write(const Options& options) {
  rkemu::ModelDescription model;
  std::string error;
  if (!rkemu::BuildYolov8Model(options.variant, options.layout, &model, &error)) {
    std::fprintf(stderr, "rkemu_model_tool: %s\n", error.c_str());
    return 2;
  }
  // Without the flag the model keeps the value BuildYolov8Model gave it. ParseOptions has already
  // bounded the number by kMaxBackboneMmacs.
  if (options.backbone_mmacs >= 0)
    model.backbone_mmacs = static_cast<uint32_t>(options.backbone_mmacs);
  const std::vector<uint8_t> bytes = rkemu::SerializeModel(model);
  // Written beside the target and renamed, so that an interrupted build
  // never leaves a truncated model where the program looks for it.
  const std::string temporary = options.output + ".tmp";
  {
    // The enclosing block closes the stream before the rename below.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state, so this one test reports those
    // as well as a failed flush.
    if (!out.flush()) {
      std::fprintf(stderr, "rkemu_model_tool: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), options.output.c_str()) != 0) {
    std::fprintf(stderr, "rkemu_model_tool: cannot rename %s to %s\n", temporary.c_str(),
                 options.output.c_str());
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // ParseOptions has already ensured that the options fit the chosen mode.
  return options.check.empty() ? Write(options) : Check(options.check);
}
