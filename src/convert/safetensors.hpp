#pragma once

// Reads tensors from a .safetensors file: an 8-byte little-endian header
// length, a JSON header naming each tensor's dtype, shape and byte range,
// then the raw data. Tensors are read one at a time, so a file of several
// gigabytes needs only the memory of its largest tensor.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sys/result.hpp"

namespace quedra::convert {

struct TensorInfo {
    std::string dtype;           // "F32", "F16", "BF16" or "I64" (others are refused on read)
    std::vector<int64_t> shape;  // outermost first, as in PyTorch
    uint64_t begin = 0;          // byte range within the data section
    uint64_t end = 0;
};

class SafetensorsFile {
  public:
    static Result<SafetensorsFile> open(const std::filesystem::path& path);

    const std::map<std::string, TensorInfo>& tensors() const { return tensors_; }
    // The tensor's values as single-precision floats (whole numbers converted).
    Result<std::vector<float>> read_f32(const std::string& name);

  private:
    std::ifstream in_;
    uint64_t data_offset_ = 0;
    uint64_t file_size_ = 0;
    std::map<std::string, TensorInfo> tensors_;
};

}  // namespace quedra::convert
