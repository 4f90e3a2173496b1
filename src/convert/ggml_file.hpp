#pragma once

// What the converters share: the JSON files of a model folder, and the
// model file they write in ggml's tensor layout (magic, hyperparameters,
// then per tensor its rank, name length, type, dimensions innermost first,
// name and data). The file is written under a temporary name and only
// renamed into place once complete, so a failed or abandoned conversion
// leaves no file behind.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sys/result.hpp"

namespace quedra::convert {

constexpr int32_t ggml_magic = 0x67676d6c;
constexpr int32_t type_f32 = 0;
constexpr int32_t type_f16 = 1;

// How the matrices are written: half precision (the published files'
// default) or single precision (whisper.cpp's converters' f32 choice, twice
// the size, a source for quantizing without a second rounding). Vectors are
// single precision either way.
enum class Precision { f16, f32 };

// What a conversion wrote, for the tool's report.
struct Converted {
    int tensors = 0;
    int text_tokens = 0;
    int vocab_size = 0;
    int mel_bands = 0;
};

Result<nlohmann::json> read_json(const std::filesystem::path& path);

// "[a, b, c]", for errors about shapes.
std::string shape_text(const std::vector<int64_t>& shape);

class ModelFileWriter {
  public:
    // Opens `out` + ".part"; good() says whether that worked.
    explicit ModelFileWriter(const std::filesystem::path& out);
    ~ModelFileWriter();  // removes the partial file unless committed
    ModelFileWriter(const ModelFileWriter&) = delete;
    ModelFileWriter& operator=(const ModelFileWriter&) = delete;

    bool good() const { return static_cast<bool>(out_); }
    const std::filesystem::path& part() const { return part_; }

    template <typename T>
    void put(T value) {
        out_.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void bytes(const void* data, std::size_t size);
    void floats(const std::vector<float>& values) {
        bytes(values.data(), values.size() * sizeof(float));
    }
    // One tensor, its shape outermost first (PyTorch's order); the values are
    // written in half precision when `half`, else as they are.
    void tensor(const std::string& name, const std::vector<int64_t>& shape,
                const std::vector<float>& values, bool half);

    // Flushes, closes and renames the file into place.
    Status commit();

  private:
    std::filesystem::path out_path_, part_;
    std::ofstream out_;
    bool committed_ = false;
};

}  // namespace quedra::convert
