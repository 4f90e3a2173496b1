// The converter from the Hugging Face Whisper layout: generated layouts
// (complete, or broken one way each) give a file whisper.cpp loads or a
// clear error and no file; OpenAI's real tiny model (which also proves the
// filter bank: a wrong one garbles the text), where the real-model
// stage has fetched it, recognises whisper.cpp's speech sample word for word.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hf_whisper.hpp"
#include "whisper/transcribe_file.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using quedra::convert::convert_hf_whisper;

namespace {

// A small Whisper of the multilingual vocabulary: width 64 (one head of the
// published models' width), one layer a side.
constexpr int width = 64, ffn = 256, vocab_size = 51865, text_tokens = 50257;

json small_config() {
    return {{"vocab_size", vocab_size},
            {"max_source_positions", 1500},
            {"d_model", width},
            {"encoder_attention_heads", 1},
            {"encoder_layers", 1},
            {"max_target_positions", 448},
            {"decoder_attention_heads", 1},
            {"decoder_layers", 1},
            {"num_mel_bins", 80},
            {"encoder_ffn_dim", ffn},
            {"decoder_ffn_dim", ffn},
            {"eos_token_id", text_tokens}};
}

// Text tokens as GPT-2's byte-level alphabet writes them: "Ġ" is a space.
json small_vocab() {
    json vocab = json::object();
    for (int id = 0; id < text_tokens; ++id) vocab["\u0120w" + std::to_string(id)] = id;
    // The blank, at its place in the real vocabulary: recognition looks it up by name.
    vocab.erase("\u0120w220");
    vocab["\u0120"] = 220;
    vocab["<|endoftext|>"] = text_tokens;
    return vocab;
}

using Tensors = std::map<std::string, std::vector<int64_t>>;

Tensors small_tensors() {
    Tensors t = {
        {"model.encoder.conv1.weight", {width, 80, 3}},
        {"model.encoder.conv1.bias", {width}},
        {"model.encoder.conv2.weight", {width, width, 3}},
        {"model.encoder.conv2.bias", {width}},
        {"model.encoder.embed_positions.weight", {1500, width}},
        {"model.encoder.layer_norm.weight", {width}},
        {"model.encoder.layer_norm.bias", {width}},
        {"model.decoder.embed_tokens.weight", {vocab_size, width}},
        {"model.decoder.embed_positions.weight", {448, width}},
        {"model.decoder.layer_norm.weight", {width}},
        {"model.decoder.layer_norm.bias", {width}},
        // Tied to the token embedding: whisper.cpp has no such tensor.
        {"proj_out.weight", {vocab_size, width}},
    };
    const auto attention = [&](const std::string& p) {
        t[p + ".k_proj.weight"] = {width, width};
        for (const char* n : {"q_proj", "v_proj", "out_proj"}) {
            t[p + "." + n + ".weight"] = {width, width};
            t[p + "." + n + ".bias"] = {width};
        }
    };
    const auto norm = [&](const std::string& p) {
        t[p + ".weight"] = {width};
        t[p + ".bias"] = {width};
    };
    for (const std::string side : {"encoder", "decoder"}) {
        const std::string p = "model." + side + ".layers.0";
        attention(p + ".self_attn");
        norm(p + ".self_attn_layer_norm");
        if (side == "decoder") {
            attention(p + ".encoder_attn");
            norm(p + ".encoder_attn_layer_norm");
        }
        t[p + ".fc1.weight"] = {ffn, width};
        t[p + ".fc1.bias"] = {ffn};
        t[p + ".fc2.weight"] = {width, ffn};
        t[p + ".fc2.bias"] = {width};
        norm(p + ".final_layer_norm");
    }
    return t;
}

// Writes model.safetensors with small deterministic F32 values (0.01 steps
// that repeat), or with `cut` bytes missing from its end.
void write_safetensors(const fs::path& path, const Tensors& tensors, std::size_t cut = 0) {
    json header = {{"__metadata__", {{"format", "pt"}}}};
    uint64_t offset = 0;
    for (const auto& [name, shape] : tensors) {
        uint64_t count = 1;
        for (auto n : shape) count *= static_cast<uint64_t>(n);
        header[name] = {
            {"dtype", "F32"}, {"shape", shape}, {"data_offsets", {offset, offset + 4 * count}}};
        offset += 4 * count;
    }
    const std::string text = header.dump();
    std::ofstream out(path, std::ios::binary);
    const uint64_t length = text.size();
    out.write(reinterpret_cast<const char*>(&length), 8);  // little-endian here
    out << text;
    std::vector<float> block(1 << 16);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.01f * static_cast<float>(i % 7);
    for (uint64_t left = offset * 1 - cut; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, block.size() * 4);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

struct Layout {
    json config = small_config();
    json vocab = small_vocab();
    Tensors tensors = small_tensors();
    std::size_t cut = 0;
};

fs::path scratch() {
    const fs::path dir =
        fs::temp_directory_path() / ("quedra-convert-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

fs::path write_layout(const Layout& layout, const std::string& name) {
    const fs::path dir = scratch() / name;
    fs::create_directories(dir);
    std::ofstream(dir / "config.json") << layout.config.dump();
    std::ofstream(dir / "vocab.json") << layout.vocab.dump();
    write_safetensors(dir / "model.safetensors", layout.tensors, layout.cut);
    return dir;
}

}  // namespace

TEST(ConvertHfWhisper, LayoutsGiveALoadableFileOrAClearError) {
    struct Case {
        const char* name;
        std::function<void(Layout&)> change;
        std::string error;  // empty: converts, and whisper.cpp loads the file
    } cases[] = {
        {"a complete layout", [](Layout&) {}, ""},
        {"a missing tensor",
         [](Layout& l) { l.tensors.erase("model.decoder.layers.0.encoder_attn.v_proj.bias"); },
         "model.safetensors lacks tensor model.decoder.layers.0.encoder_attn.v_proj.bias"},
        {"a vocabulary size the embedding does not have",
         [](Layout& l) { l.config["vocab_size"] = vocab_size + 1; },
         "tensor model.decoder.embed_tokens.weight has shape [51865, 64], the configuration "
         "implies [51866, 64]"},
        {"a token id beyond the vocabulary", [](Layout& l) { l.vocab["\u0120extra"] = vocab_size; },
         "vocab.json has token id 51865, outside the vocabulary size 51865"},
        {"a text token missing", [](Layout& l) { l.vocab.erase("\u0120w1234"); },
         "vocab.json lacks text token 1234"},
        {"a configuration without a layer count",
         [](Layout& l) { l.config.erase("decoder_layers"); },
         "config.json lacks a valid \"decoder_layers\""},
        {"weights cut short", [](Layout& l) { l.cut = 4096; }, "lies outside the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout;
        c.change(layout);
        const fs::path dir = write_layout(layout, "layout");
        const fs::path out = scratch() / "ggml-small-layout.bin";
        fs::remove(out);
        const auto converted = convert_hf_whisper(dir, out);
        if (c.error.empty()) {
            ASSERT_TRUE(converted) << converted.error();
            EXPECT_EQ(converted->text_tokens, text_tokens);
            EXPECT_TRUE(quedra::whisper::load_model(out.string()));
        } else {
            ASSERT_FALSE(converted);
            EXPECT_THAT(converted.error(), testing::HasSubstr(c.error));
            EXPECT_FALSE(fs::exists(out));
            EXPECT_FALSE(fs::exists(out.string() + ".part"));
        }
    }
}

// Needs OpenAI's tiny model in the Hugging Face layout, which the real-model
// stage (scripts/run-tests PRESET real) fetches and names in
// QUEDRA_REAL_MODEL_CACHE.
TEST(ConvertHfWhisper, RealTinyRecognisesTheSpeechSampleWordForWord) {
    const char* cache = std::getenv("QUEDRA_REAL_MODEL_CACHE");
    if (cache == nullptr || *cache == '\0')
        GTEST_SKIP()
            << "skipped: needs openai/whisper-tiny from the hub, which only the real-model "
               "stage fetches (QUEDRA_REAL_MODEL_CACHE unset)";
    const fs::path out = scratch() / "ggml-tiny.bin";
    const auto converted = convert_hf_whisper(fs::path(cache) / "hf/openai/whisper-tiny", out);
    ASSERT_TRUE(converted) << converted.error();
    quedra::whisper::Extras extras;
    extras.threads = 2;
    extras.window = quedra::whisper::Window::full;
    const auto text = quedra::whisper::transcribe_file(out.string(), QUEDRA_JFK_WAV, "en", extras);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text,
              "And so my fellow Americans ask not what your country can do for you, ask what "
              "you can do for your country.");
}
