/*
 * Reads a safetensors file: an 8-byte length, a JSON header, then raw tensor data. open parses
 * only the header and records each tensor's dtype, shape and byte range; read_f32 later seeks to
 * one tensor and returns it as floats. Both rely on the object's stream and data offset, and since
 * reading moves the stream, calls on one object must not overlap.
 */
#include "safetensors.hpp"

#include <cstring>
#include <nlohmann/json.hpp>

#include "ggml.h"

namespace quedra::convert {

namespace {

// A header larger than this is not a model's: the JSON of a large Whisper
// model is under 200 kB.
constexpr uint64_t max_header_bytes = 100u << 20;

// Zero means unsupported. open accepts such a tensor, and only reading it fails.
std::size_t dtype_size(const std::string& dtype) {
    if (dtype == "I64") return 8;
    if (dtype == "F32") return 4;
    if (dtype == "F16" || dtype == "BF16") return 2;
    return 0;
}

}  // namespace

Result<SafetensorsFile> SafetensorsFile::open(const std::filesystem::path& path) {
    using R = Result<SafetensorsFile>;
    SafetensorsFile file;
    file.in_.open(path, std::ios::binary);
    if (!file.in_) return R::failure("cannot open " + path.string());
    std::error_code ec;
    file.file_size_ = std::filesystem::file_size(path, ec);
    if (ec) return R::failure("cannot read the size of " + path.string());

    unsigned char length_bytes[8];
    if (!file.in_.read(reinterpret_cast<char*>(length_bytes), 8))
        return R::failure(path.string() + " is too short for a safetensors header");
    uint64_t header_length = 0;
    // The length is little-endian, so it is assembled from the last byte down, whatever the host's
    // order: 10 01 followed by zeros gives 0x0110 = 272.
    for (int i = 7; i >= 0; --i) header_length = (header_length << 8) | length_bytes[i];
    // Testing the fixed limit first keeps the addition from wrapping and bounds the allocation
    // below.
    if (header_length > max_header_bytes || 8 + header_length > file.file_size_)
        return R::failure(path.string() + " has a header length beyond the file");
    std::string header(header_length, '\0');
    file.in_.read(header.data(), static_cast<std::streamsize>(header_length));
    file.data_offset_ = 8 + header_length;

    // With exceptions turned off, malformed JSON yields a discarded value, which is not an object
    // either.
    const auto json = nlohmann::json::parse(header, nullptr, false);
    if (!json.is_object()) return R::failure(path.string() + " has no JSON header");
    const uint64_t data_size = file.file_size_ - file.data_offset_;
    for (const auto& [name, entry] : json.items()) {
        if (name == "__metadata__") continue;
        TensorInfo info;
        try {
            info.dtype = entry.at("dtype").get<std::string>();
            info.shape = entry.at("shape").get<std::vector<int64_t>>();
            const auto offsets = entry.at("data_offsets").get<std::vector<uint64_t>>();
            // Thrown into the catch below, so a wrong count is reported like a missing key.
            if (offsets.size() != 2) throw std::out_of_range("data_offsets");
            info.begin = offsets[0];
            info.end = offsets[1];
        } catch (const std::exception&) {
            return R::failure("tensor " + name + " has a malformed header entry");
        }
        // Offsets count from the end of the header. Requiring begin <= end here keeps the
        // subtraction in read_f32 from wrapping.
        if (info.begin > info.end || info.end > data_size)
            return R::failure("tensor " + name + " lies outside the file");
        file.tensors_.emplace(name, std::move(info));
    }
    return file;
}

Result<std::vector<float>> SafetensorsFile::read_f32(const std::string& name) {
    using R = Result<std::vector<float>>;
    const auto it = tensors_.find(name);
    if (it == tensors_.end()) return R::failure("missing tensor " + name);
    const TensorInfo& info = it->second;
    const std::size_t element = dtype_size(info.dtype);
    if (element == 0) return R::failure("tensor " + name + " has unsupported dtype " + info.dtype);
    // Starting at 1 makes an empty shape a scalar with one element; a zero dimension gives an
    // empty tensor.
    uint64_t count = 1;
    for (int64_t n : info.shape) {
        if (n < 0) return R::failure("tensor " + name + " has a negative dimension");
        count *= static_cast<uint64_t>(n);
    }
    if (count * element != info.end - info.begin)
        return R::failure("tensor " + name + " has a byte range that does not match its shape");

    std::vector<char> raw(info.end - info.begin);
    // An earlier failed read leaves error flags set, which would make the seek fail too.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(data_offset_ + info.begin));
    if (!in_.read(raw.data(), static_cast<std::streamsize>(raw.size())))
        return R::failure("cannot read tensor " + name);

    std::vector<float> values(count);
    if (info.dtype == "F32") {
        std::memcpy(values.data(), raw.data(), raw.size());
    } else if (info.dtype == "I64") {
        // Counters, such as a batch norm's number of batches seen.
        for (uint64_t i = 0; i < count; ++i) {
            int64_t whole;
            std::memcpy(&whole, raw.data() + 8 * i, 8);
            // Whole numbers beyond 2^24 may be rounded.
            values[i] = static_cast<float>(whole);
        }
    } else if (info.dtype == "F16") {
        ggml_fp16_to_fp32_row(reinterpret_cast<const ggml_fp16_t*>(raw.data()), values.data(),
                              static_cast<int64_t>(count));
    } else {
        // bfloat16 is the upper half of a float.
        for (uint64_t i = 0; i < count; ++i) {
            uint16_t half;
            std::memcpy(&half, raw.data() + 2 * i, 2);
            // For example 0x3F80 becomes 0x3F800000, which is 1.0.
            const uint32_t bits = static_cast<uint32_t>(half) << 16;
            std::memcpy(&values[i], &bits, 4);
        }
    }
    return values;
}

}  // namespace quedra::convert
