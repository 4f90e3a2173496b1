/*
 * Parses a model folder's JSON files and writes the converted model file piece by piece. The
 * writer opens a partial file beside the target when constructed, then takes raw values and
 * tensors in the order the caller gives them. Write errors stay in the stream until commit() looks
 * at them, and only a successful commit() renames the file into place.
 */
#include "ggml_file.hpp"

#include "ggml.h"

namespace quedra::convert {

namespace fs = std::filesystem;

Result<nlohmann::json> read_json(const fs::path& path) {
    using R = Result<nlohmann::json>;
    std::ifstream in(path);
    if (!in) return R::failure("cannot open " + path.string());
    // With exceptions off, malformed text gives a discarded value, which becomes an error here.
    auto value = nlohmann::json::parse(in, nullptr, false);
    if (value.is_discarded()) return R::failure(path.string() + " is not valid JSON");
    return value;
}

std::string shape_text(const std::vector<int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// part_ must stay declared before out_, which opens it during initialisation.
ModelFileWriter::ModelFileWriter(const fs::path& out)
    : out_path_(out),
      part_(out.string() + ".part"),
      out_(part_, std::ios::binary | std::ios::trunc) {}

ModelFileWriter::~ModelFileWriter() {
    if (committed_) return;
    // Closed before the removal; the error_code form keeps the destructor from throwing.
    out_.close();
    std::error_code ec;
    fs::remove(part_, ec);
}

void ModelFileWriter::bytes(const void* data, std::size_t size) {
    out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void ModelFileWriter::tensor(const std::string& name, const std::vector<int64_t>& shape,
                             const std::vector<float>& values, bool half) {
    put<int32_t>(static_cast<int32_t>(shape.size()));
    put<int32_t>(static_cast<int32_t>(name.size()));
    put<int32_t>(half ? type_f16 : type_f32);
    // ggml lists dimensions innermost first.
    for (auto it = shape.rbegin(); it != shape.rend(); ++it)
        put<int32_t>(static_cast<int32_t>(*it));
    bytes(name.data(), name.size());
    if (half) {
        std::vector<ggml_fp16_t> halves(values.size());
        ggml_fp32_to_fp16_row(values.data(), halves.data(), static_cast<int64_t>(values.size()));
        bytes(halves.data(), halves.size() * sizeof(ggml_fp16_t));
    } else {
        floats(values);
    }
}

Status ModelFileWriter::commit() {
    out_.flush();
    // Taken after the flush, so buffered data counts, and the stream still remembers a failure of
    // any earlier write.
    const bool written = static_cast<bool>(out_);
    out_.close();
    if (!written) return failed_status("cannot write " + part_.string());
    std::error_code ec;
    fs::rename(part_, out_path_, ec);
    if (ec) return failed_status("cannot rename " + part_.string() + ": " + ec.message());
    committed_ = true;
    return ok_status();
}

}  // namespace quedra::convert
