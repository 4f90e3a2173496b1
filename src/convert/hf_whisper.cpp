/*
 * Turns a Hugging Face Whisper folder into one ggml model file. The configuration is read first,
 * because its numbers bound the token ids and dictate the name and shape of each planned tensor;
 * the vocabulary and the tensor table are then checked against it. Only then is the writer opened,
 * and header integers, mel filters, tokens and tensors go out in that order. Errors travel as
 * Result values up to convert_hf_whisper, which returns at the first one and so reaches commit
 * only when each step has succeeded.
 */
#include "hf_whisper.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "ggml_file.hpp"
#include "mel_filters.hpp"
#include "safetensors.hpp"

namespace quedra::convert {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Hyperparameters {
    int32_t vocab_size, audio_ctx, width, encoder_heads, encoder_layers;
    int32_t text_ctx, decoder_heads, decoder_layers, mel_bands, ffn_width;
    int32_t first_special_token;  // the end-of-text token: text tokens come before it
};

Result<Hyperparameters> read_hyperparameters(const json& config) {
    using R = Result<Hyperparameters>;
    // Accepts JSON integers from 1 to 16777216; a missing key, a fraction, zero or a negative
    // gives nullopt. The value is read as 64 bits and checked before narrowing, so 4294967301 is
    // refused instead of turning into 5.
    const auto field = [&](const char* key) -> std::optional<int32_t> {
        const auto it = config.find(key);
        if (it == config.end() || !it->is_number_integer()) return std::nullopt;
        const auto value = it->get<int64_t>();
        if (value <= 0 || value > (1 << 24)) return std::nullopt;
        return static_cast<int32_t>(value);
    };
    Hyperparameters h{};
    // Each key is paired with the address of the member it fills, so the loop below can treat them
    // alike. The first bad key in this order is the one reported.
    const std::array<std::pair<const char*, int32_t*>, 11> fields{{
        {"vocab_size", &h.vocab_size},
        {"max_source_positions", &h.audio_ctx},
        {"d_model", &h.width},
        {"encoder_attention_heads", &h.encoder_heads},
        {"encoder_layers", &h.encoder_layers},
        {"max_target_positions", &h.text_ctx},
        {"decoder_attention_heads", &h.decoder_heads},
        {"decoder_layers", &h.decoder_layers},
        {"num_mel_bins", &h.mel_bands},
        {"decoder_ffn_dim", &h.ffn_width},
        {"eos_token_id", &h.first_special_token},
    }};
    for (const auto& [key, target] : fields) {
        const auto value = field(key);
        if (!value) return R::failure(std::string("config.json lacks a valid \"") + key + "\"");
        *target = *value;
    }
    // A missing encoder_ffn_dim counts as equal to the decoder's. This has to follow the loop,
    // which sets ffn_width, and it matters because plan_tensors uses that one width for both
    // sides.
    if (config.value("encoder_ffn_dim", h.ffn_width) != h.ffn_width)
        return R::failure("config.json gives the encoder and decoder different widths");
    // Equality is refused too, since the end-of-text token itself needs an id inside the
    // vocabulary. The check also bounds the table read_text_tokens allocates.
    if (h.first_special_token >= h.vocab_size)
        return R::failure("config.json's end-of-text token lies outside its vocabulary");
    return h;
}

// GPT-2's byte-level alphabet: each byte is written as one printable code
// point; the inverse turns a vocabulary entry back into its bytes.
std::map<char32_t, unsigned char> byte_decoder() {
    std::map<char32_t, unsigned char> decoder;
    char32_t next_unprintable = 256;
    for (int b = 0; b < 256; ++b) {
        // Printable bytes stand for themselves; the other 68 take code points from 256 upwards in
        // byte order, so the loop must run ascending. The space, byte 32, is the 33rd of them and
        // becomes 256 + 32 = 288 (U+0120).
        const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
        decoder[printable ? static_cast<char32_t>(b) : next_unprintable++] =
            static_cast<unsigned char>(b);
    }
    return decoder;
}

// Decodes the entry's UTF-8 one code point at a time and maps each to a byte. The bytes C4 A0 give
// (4 << 6) | 0x20 = 288, which is a space. One code point outside the alphabet, such as a literal
// space, rejects the whole entry.
std::optional<std::string> token_bytes(const std::string& entry,
                                       const std::map<char32_t, unsigned char>& decoder) {
    std::string bytes;
    for (std::size_t i = 0; i < entry.size();) {
        const auto lead = static_cast<unsigned char>(entry[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // A sequence cut off by the end of the entry fails here, before the loop below would read
        // past it.
        if (i + length > entry.size()) return std::nullopt;
        // The mask strips the length marker from the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four.
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(entry[i + k]) & 0x3F);
        const auto it = decoder.find(code);
        if (it == decoder.end()) return std::nullopt;
        bytes.push_back(static_cast<char>(it->second));
        i += length;
    }
    return bytes;
}

// The text tokens by id, as bytes; ids 0 … first_special_token - 1 must all
// be present.
Result<std::vector<std::string>> read_text_tokens(const json& vocab, const Hyperparameters& h) {
    using R = Result<std::vector<std::string>>;
    if (!vocab.is_object()) return R::failure("vocab.json is not an object");
    const auto decoder = byte_decoder();
    // An empty optional marks an id not seen yet, which an empty string could not tell apart from
    // an empty token.
    std::vector<std::optional<std::string>> by_id(h.first_special_token);
    for (const auto& [entry, id_value] : vocab.items()) {
        if (!id_value.is_number_integer())
            return R::failure("vocab.json maps " + entry + " to a non-number");
        const auto id = id_value.get<int64_t>();
        if (id < 0 || id >= h.vocab_size)
            return R::failure("vocab.json has token id " + std::to_string(id) +
                              ", outside the vocabulary size " + std::to_string(h.vocab_size));
        // Special tokens are range-checked but skipped before decoding, so their entries need not
        // be byte-level text.
        if (id >= h.first_special_token) continue;
        auto bytes = token_bytes(entry, decoder);
        if (!bytes)
            return R::failure("vocab.json token " + std::to_string(id) + " is not byte-level text");
        by_id[id] = std::move(bytes);
    }
    std::vector<std::string> tokens;
    tokens.reserve(by_id.size());
    // The position in the result is the token's id, and the model file stores tokens without ids,
    // so a gap would shift every later token.
    for (std::size_t id = 0; id < by_id.size(); ++id) {
        if (!by_id[id]) return R::failure("vocab.json lacks text token " + std::to_string(id));
        tokens.push_back(std::move(*by_id[id]));
    }
    return tokens;
}

// One tensor to convert. The shape is what the source must have exactly; column changes only the
// shape that is written.
struct TensorPlan {
    std::string source;          // the Hugging Face name
    std::string target;          // whisper.cpp's name
    std::vector<int64_t> shape;  // as PyTorch gives it, outermost first
    bool column = false;         // a convolution's bias, written as [n, 1]
};

// Every tensor whisper.cpp loads, from the configuration.
std::vector<TensorPlan> plan_tensors(const Hyperparameters& h) {
    const int64_t d = h.width, ffn = h.ffn_width;
    // PyTorch gives a convolution weight as output channels, input channels, kernel size, so width
    // 512 with 80 mel bands makes conv1 [512, 80, 3]. Tensors are checked and written in the order
    // of this plan.
    std::vector<TensorPlan> plan = {
        {"model.encoder.conv1.weight", "encoder.conv1.weight", {d, h.mel_bands, 3}},
        {"model.encoder.conv1.bias", "encoder.conv1.bias", {d}, true},
        {"model.encoder.conv2.weight", "encoder.conv2.weight", {d, d, 3}},
        {"model.encoder.conv2.bias", "encoder.conv2.bias", {d}, true},
        {"model.encoder.embed_positions.weight", "encoder.positional_embedding", {h.audio_ctx, d}},
        {"model.encoder.layer_norm.weight", "encoder.ln_post.weight", {d}},
        {"model.encoder.layer_norm.bias", "encoder.ln_post.bias", {d}},
        {"model.decoder.embed_tokens.weight", "decoder.token_embedding.weight", {h.vocab_size, d}},
        {"model.decoder.embed_positions.weight", "decoder.positional_embedding", {h.text_ctx, d}},
        {"model.decoder.layer_norm.weight", "decoder.ln.weight", {d}},
        {"model.decoder.layer_norm.bias", "decoder.ln.bias", {d}},
    };
    // Adds seven tensors. The heads share these full-width matrices, so the head counts do not
    // affect any shape here and reach only the file's header.
    const auto attention = [&](const std::string& from, const std::string& to) {
        // The key projection has no bias.
        plan.push_back({from + ".k_proj.weight", to + ".key.weight", {d, d}});
        for (const auto& [hf, cpp] :
             {std::pair{"q_proj", "query"}, {"v_proj", "value"}, {"out_proj", "out"}}) {
            plan.push_back({from + "." + hf + ".weight", to + "." + cpp + ".weight", {d, d}});
            plan.push_back({from + "." + hf + ".bias", to + "." + cpp + ".bias", {d}});
        }
    };
    const auto norm = [&](const std::string& from, const std::string& to) {
        plan.push_back({from + ".weight", to + ".weight", {d}});
        plan.push_back({from + ".bias", to + ".bias", {d}});
    };
    // An encoder layer adds 15 tensors and a decoder layer 24, the extra nine being
    // cross-attention and its norm. With six layers on each side the plan holds 11 + 90 + 144 =
    // 245.
    const auto block = [&](const std::string& side, int layers, bool cross) {
        for (int i = 0; i < layers; ++i) {
            const std::string from = "model." + side + ".layers." + std::to_string(i);
            const std::string to = side + ".blocks." + std::to_string(i);
            attention(from + ".self_attn", to + ".attn");
            norm(from + ".self_attn_layer_norm", to + ".attn_ln");
            if (cross) {
                attention(from + ".encoder_attn", to + ".cross_attn");
                norm(from + ".encoder_attn_layer_norm", to + ".cross_attn_ln");
            }
            // A linear layer's weight is stored as outputs by inputs, so fc1, which widens d to
            // ffn, is [ffn, d] and fc2 the reverse. Index 1 is skipped in the target names because
            // the activation between them has no weights.
            plan.push_back({from + ".fc1.weight", to + ".mlp.0.weight", {ffn, d}});
            plan.push_back({from + ".fc1.bias", to + ".mlp.0.bias", {ffn}});
            plan.push_back({from + ".fc2.weight", to + ".mlp.2.weight", {d, ffn}});
            plan.push_back({from + ".fc2.bias", to + ".mlp.2.bias", {d}});
            // Despite its name this norm belongs to each layer's feed-forward part; the norm
            // closing a whole side is the layer_norm listed at the top of the plan.
            norm(from + ".final_layer_norm", to + ".mlp_ln");
        }
    };
    block("encoder", h.encoder_layers, false);
    block("decoder", h.decoder_layers, true);
    return plan;
}

// Matrices go to half precision; vectors, the convolution biases and the
// positional embeddings stay single precision, as whisper.cpp expects.
bool is_half(const TensorPlan& t) {
    // The test sees the planned shape, before write_tensor appends the trailing 1, so a
    // convolution bias of [512] still counts as a vector although it is written as [512, 1].
    return t.shape.size() >= 2 && t.target != "encoder.positional_embedding" &&
           t.target != "decoder.positional_embedding";
}

// Reads the tensor as single precision whatever its stored type, then lets the writer store it as
// half where asked. An unsupported dtype surfaces only here, and the caller then returns without
// committing.
Status write_tensor(ModelFileWriter& out, SafetensorsFile& weights, const TensorPlan& t,
                    Precision precision) {
    auto values = weights.read_f32(t.source);
    if (!values) return failed_status(values.error());
    std::vector<int64_t> shape = t.shape;
    if (t.column) shape.push_back(1);
    out.tensor(t.target, shape, *values, precision == Precision::f16 && is_half(t));
    return ok_status();
}

}  // namespace

Result<Converted> convert_hf_whisper(const fs::path& model_dir, const fs::path& out_path,
                                     Precision precision) {
    using R = Result<Converted>;
    const auto config = read_json(model_dir / "config.json");
    if (!config) return R::failure(config.error());
    const auto h = read_hyperparameters(*config);
    if (!h) return R::failure(h.error());
    const auto vocab = read_json(model_dir / "vocab.json");
    if (!vocab) return R::failure(vocab.error());
    const auto tokens = read_text_tokens(*vocab, *h);
    if (!tokens) return R::failure(tokens.error());
    // Opening reads only the header. Tensor data is fetched later, one tensor at a time, so the
    // whole model is never held in memory at once.
    auto weights = SafetensorsFile::open(model_dir / "model.safetensors");
    if (!weights) return R::failure(weights.error());

    // Check the whole layout before writing a byte.
    const auto plan = plan_tensors(*h);
    // Shapes must match in rank as well as in each dimension. Tensors in the file that the plan
    // does not name are ignored.
    for (const auto& t : plan) {
        const auto it = weights->tensors().find(t.source);
        if (it == weights->tensors().end())
            return R::failure("model.safetensors lacks tensor " + t.source);
        if (it->second.shape != t.shape)
            return R::failure("tensor " + t.source + " has shape " + shape_text(it->second.shape) +
                              ", the configuration implies " + shape_text(t.shape));
    }

    ModelFileWriter out(out_path);
    if (!out.good()) return R::failure("cannot write " + out.part().string());
    // Twelve integers identified by position alone, so their order must not change. The width
    // appears twice, once for the audio side and once for the text side, as the configuration has
    // a single d_model for both.
    for (int32_t value :
         {ggml_magic, h->vocab_size, h->audio_ctx, h->width, h->encoder_heads, h->encoder_layers,
          h->text_ctx, h->width, h->decoder_heads, h->decoder_layers, h->mel_bands,
          precision == Precision::f16 ? type_f16 : type_f32})
        out.put(value);

    const auto filters = whisper_mel_filters(h->mel_bands);
    out.put<int32_t>(h->mel_bands);
    // The bins per band follow from the bank's size: for 80 bands, 16080 / 80 = 201.
    out.put<int32_t>(static_cast<int32_t>(filters.size() / h->mel_bands));
    out.floats(filters);

    // This counts text tokens only and is therefore smaller than the vocab_size in the header.
    // Each token is a 32-bit length and its raw bytes with no terminator, so a token may contain a
    // zero byte.
    out.put<int32_t>(static_cast<int32_t>(tokens->size()));
    for (const auto& token : *tokens) {
        out.put<uint32_t>(static_cast<uint32_t>(token.size()));
        out.bytes(token.data(), token.size());
    }

    for (const auto& t : plan)
        if (auto written = write_tensor(out, *weights, t, precision); !written)
            return R::failure(written.error());
    if (auto committed = out.commit(); !committed) return R::failure(committed.error());
    return Converted{static_cast<int>(plan.size()), static_cast<int>(tokens->size()), h->vocab_size,
                     h->mel_bands};
}

}  // namespace quedra::convert
