// The one list of kernels, and the choice among them.
#include <string>

#include "dump/kernels/common.h"

namespace tarvex::detail {
namespace {

bool Anywhere() { return true; }

// Every kernel built in, the better ones later.
constexpr Kernel kKernels[] = {
    {"plain", Anywhere, ReadCleanLinePlain, nullptr, nullptr, nullptr, nullptr, ClassifyPlain, nullptr, Crc32Plain},
#if TARVEX_SSSE3
    {"ssse3", HasSsse3, ReadCleanLineSsse3, ReadShapedLinesSsse3<false>, ReadShapedLinesSsse3<true>,
     ReadShapedColumnsSsse3<false>, ReadShapedColumnsSsse3<true>, ClassifySsse3, ClassifySsse3, Crc32Fold},
#endif
#if TARVEX_AVX512
    {"avx512", HasAvx512, ReadCleanLineSsse3, ReadShapedLinesAvx512<false>, ReadShapedLinesAvx512<true>,
     ReadShapedColumnsAvx512<false>, ReadShapedColumnsAvx512<true>, ClassifySsse3, ClassifyAvx512, Crc32Fold},
#endif
};

// The kernel the program runs: the best this processor has, unless
// UseKernel chose another.
const Kernel* chosen = nullptr;

}  // namespace

std::string_view KernelsRun() {
  static const std::string names = [] {
    std::string list;
    for (const Kernel& kernel : kKernels) {
      if (kernel.supported()) list += (list.empty() ? "" : ", ") + std::string(kernel.name);
    }
    return list;
  }();
  return names;
}

const Kernel* FindKernel(std::string_view name) {
  for (const Kernel& kernel : kKernels) {
    if (name == kernel.name) return kernel.supported() ? &kernel : nullptr;
  }
  return nullptr;
}

const Kernel& BestKernel() {
  if (!chosen) {
    for (const Kernel& kernel : kKernels) {
      if (kernel.supported()) chosen = &kernel;
    }
  }
  return *chosen;
}

void UseKernel(const Kernel& kernel) { chosen = &kernel; }

}  // namespace tarvex::detail
