// The converters from the Hugging Face layouts of Whisper and Parakeet TDT:
// generated layouts (complete, or broken one way each) give a file
// whisper.cpp's whisper or parakeet library loads, or a clear error and no
// file; the real models (which also prove the filter banks, the window and
// the LSTM gate order: a wrong one garbles the text), where they have been
// fetched, recognise whisper.cpp's speech sample word for word.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/http_server.hpp"
#include "hf_parakeet.hpp"
#include "hf_whisper.hpp"
#include "model_manager/model_file.hpp"
#include "model_manager/model_manager.hpp"
#include "parakeet.h"
#include "safetensors.hpp"
#include "support/sha1.hpp"
#include "support/test_env.hpp"
#include "whisper/cpu_backend.hpp"
#include "whisper/transcribe_file.hpp"
#include "whisper/wav.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using quedra::convert::convert_hf_parakeet;
using quedra::convert::convert_hf_whisper;

namespace {

// A small Whisper of the multilingual vocabulary: width 64 (one head of the
// published models' width), one layer a side.
constexpr int width = 64, ffn = 256, vocab_size = 51865, text_tokens = 50257;

// The sizes here are repeated as shapes in small_tensors, so a change to one needs the same change
// in the other. The converter compares the two: raising vocab_size alone by one makes it refuse
// the embedding, as one of the test cases shows.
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
    // Keys are token texts and values their ids, as in a Hugging Face vocab.json. The ids above
    // 50257 have no entry although the configuration counts 51865 tokens, and the complete layout
    // still has to convert.
    json vocab = json::object();
    // Fills ids 0 to 50256 without a gap, each with a text of its own: id 7 is "Ġw7". A gap among
    // these ids is an error, which the case that erases "Ġw1234" relies on.
    for (int id = 0; id < text_tokens; ++id) vocab["\u0120w" + std::to_string(id)] = id;
    // The blank, at its place in the real vocabulary: recognition looks it up by name.
    vocab.erase("\u0120w220");
    // The made-up name for 220 is erased first, so that the id keeps a single text. Adding the
    // blank without that would leave two keys for one id.
    vocab["\u0120"] = 220;
    vocab["<|endoftext|>"] = text_tokens;
    return vocab;
}

using Tensors = std::map<std::string, std::vector<int64_t>>;

// Gives names and shapes only; write_safetensors makes up the values. Shapes follow PyTorch's
// order, outputs before inputs: conv1's {64, 80, 3} takes 80 mel bands to 64 channels with a
// kernel of 3. The 1500 and 448 rows of the position embeddings are the maximum positions of
// small_config.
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
    // The key projection stands apart because Whisper gives it no bias, while the query, value and
    // output projections have both a weight and a bias.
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
    // The loop variable is a std::string rather than a const char*, so that the concatenation
    // below and the comparison with "decoder" work on text, not on pointers.
    for (const std::string side : {"encoder", "decoder"}) {
        const std::string p = "model." + side + ".layers.0";
        attention(p + ".self_attn");
        norm(p + ".self_attn_layer_norm");
        // The decoder has a second attention block, which looks at the encoder's output. It
        // supplies the encoder_attn.v_proj.bias that the missing-tensor case takes away.
        if (side == "decoder") {
            attention(p + ".encoder_attn");
            norm(p + ".encoder_attn_layer_norm");
        }
        // Linear weights are outputs by inputs: fc1 widens 64 to 256 and is {256, 64}, and fc2
        // goes back and is {64, 256}. A bias has one value for each output.
        t[p + ".fc1.weight"] = {ffn, width};
        t[p + ".fc1.bias"] = {ffn};
        t[p + ".fc2.weight"] = {width, ffn};
        t[p + ".fc2.bias"] = {width};
        norm(p + ".final_layer_norm");
    }
    return t;
}

// Writes model.safetensors with small deterministic values (0.01 steps that
// repeat; a batch norm's counter as a 64-bit whole number, the rest F32), or
// with `cut` bytes missing from its end.
void write_safetensors(const fs::path& path, const Tensors& tensors, std::size_t cut = 0) {
    // A safetensors file is an 8-byte header length, a JSON header and then the raw data. The
    // header has to be complete before anything is written, since its length comes first, so
    // offsets are worked out here without producing any data.
    json header = {{"__metadata__", {{"format", "pt"}}}};
    uint64_t offset = 0;
    // Offsets count from the start of the data, not of the file, and run on without gaps in the
    // map's name order. A bias of shape {64} takes 64 * 4 = 256 bytes. An empty shape leaves count
    // at 1, which is right for a scalar such as num_batches_tracked: one value of 8 bytes.
    for (const auto& [name, shape] : tensors) {
        uint64_t count = 1;
        for (auto n : shape) count *= static_cast<uint64_t>(n);
        const bool counter = name.ends_with("num_batches_tracked");
        const uint64_t size = (counter ? 8 : 4) * count;
        header[name] = {{"dtype", counter ? "I64" : "F32"},
                        {"shape", shape},
                        {"data_offsets", {offset, offset + size}}};
        offset += size;
    }
    const std::string text = header.dump();
    std::ofstream out(path, std::ios::binary);
    const uint64_t length = text.size();
    out.write(reinterpret_cast<const char*>(&length), 8);  // little-endian here
    out << text;
    // One block of 65536 floats is written again and again, so that the 13 MB embeddings need no
    // buffer of their own size. The pattern 0.00 to 0.06 starts afresh with each block. An I64
    // counter gets the same bytes, so its number has no meaning.
    std::vector<float> block(1 << 16);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.01f * static_cast<float>(i % 7);
    // The header still promises all `offset` bytes while `cut` fewer are written, so the tensor
    // last by name reaches past the end of the file. For Whisper that is proj_out.weight, for
    // Parakeet joint.head.weight. The subtraction is unsigned, so `cut` must not exceed the data
    // size.
    for (uint64_t left = offset - cut; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, block.size() * 4);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// The defaults together make a complete layout that converts. A test case changes one member and
// leaves the rest whole, so an error can be put down to that change.
struct Layout {
    json config = small_config();
    json vocab = small_vocab();
    Tensors tensors = small_tensors();
    std::size_t cut = 0;
};

// One folder for the whole run, removed when the tests end (converted files
// of the real models are over a gigabyte).
fs::path scratch() {
    static const quedra::testenv::TempDir dir;
    return dir.path();
}

// Calls with the same name overwrite the same files. Each JSON stream is a temporary that closes
// at the end of its statement, and write_safetensors closes its file on return, so everything is
// on disk before a converter opens the folder.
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
    // Each case names one change to a complete layout and a part of the message it must give. In
    // the vocabulary size case only the configuration is raised, to 51866, while the embedding
    // keeps 51865 rows, so the message quotes both shapes. Cases that leave out the precision run
    // in f16.
    struct Case {
        const char* name;
        std::function<void(Layout&)> change;
        std::string error;  // empty: converts, and whisper.cpp loads the file
        quedra::convert::Precision precision = quedra::convert::Precision::f16;
    } cases[] = {
        {"a complete layout", [](Layout&) {}, ""},
        {"a complete layout in single precision", [](Layout&) {}, "",
         quedra::convert::Precision::f32},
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
        // A new layout for each case, so that one case's damage does not carry over into the next.
        Layout layout;
        c.change(layout);
        const fs::path dir = write_layout(layout, "layout");
        const fs::path out = scratch() / "ggml-small-layout.bin";
        // All cases share this output name. Without the removal, a file from an earlier case that
        // converted would still be there when a failing case checks that none was written, or
        // could stand in for one a later conversion did not write.
        fs::remove(out);
        const auto converted = convert_hf_whisper(dir, out, c.precision);
        if (c.error.empty()) {
            // ASSERT rather than EXPECT, because the next line reads the result, which is there
            // only on success. A failure here ends the whole test, so the remaining cases do not
            // run.
            ASSERT_TRUE(converted) << converted.error();
            // Ids 0 to 50256 count as text; "<|endoftext|>" at 50257 does not, although vocab.json
            // lists it too.
            EXPECT_EQ(converted->text_tokens, text_tokens);
            EXPECT_TRUE(quedra::whisper::load_model(out.string()));
        } else {
            ASSERT_FALSE(converted);
            EXPECT_THAT(converted.error(), testing::HasSubstr(c.error));
            EXPECT_FALSE(fs::exists(out));
            // A refused layout may leave neither the finished file nor a partial one under the
            // ".part" name beside it.
            EXPECT_FALSE(fs::exists(out.string() + ".part"));
        }
    }
}

// Needs OpenAI's tiny model in the Hugging Face layout, which the real-model
// stage (scripts/run-tests PRESET real) fetches and names in
// QUEDRA_REAL_MODEL_CACHE.
TEST(ConvertHfWhisper, RealTinyRecognisesTheSpeechSampleWordForWord) {
    const char* cache = std::getenv("QUEDRA_REAL_MODEL_CACHE");
    // An empty variable counts as unset. Otherwise the path below would become a relative one and
    // the test would fail instead of being skipped.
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
    // The whole string is compared, punctuation and capitals included. Nothing is trimmed first,
    // unlike in the Parakeet test further down.
    EXPECT_EQ(*text,
              "And so my fellow Americans ask not what your country can do for you, ask what "
              "you can do for your country.");
}

namespace {

// A small Parakeet TDT of the v3 layout: width 16 in 2 heads, one encoder
// layer, 16 mel bands, a one-layer prediction network of width 8, and a
// vocabulary of 10 pieces plus the blank.
constexpr int pk_width = 16, pk_heads = 2, pk_channels = 4, pk_mels = 16, pk_kernel = 3,
              pk_pred = 8, pk_pieces = 10;

// The numbers hang together with parakeet_tensors. The blank is id 10, the last of 11 tokens,
// which the converter insists on. The three durations add three outputs to the joint head, 11 + 3
// = 14. The head count must divide the width: 16 / 2 gives 8 for each head.
json parakeet_config() {
    return {{"model_type", "parakeet_tdt"},
            {"vocab_size", pk_pieces + 1},
            {"blank_token_id", pk_pieces},
            {"decoder_hidden_size", pk_pred},
            {"num_decoder_layers", 1},
            {"durations", {0, 1, 2}},
            {"max_symbols_per_step", 10},
            {"encoder_config",
             {{"hidden_size", pk_width},
              {"intermediate_size", 4 * pk_width},
              {"num_attention_heads", pk_heads},
              {"num_hidden_layers", 1},
              {"num_mel_bins", pk_mels},
              {"max_position_embeddings", 5000},
              {"subsampling_factor", 8},
              {"subsampling_conv_channels", pk_channels},
              {"subsampling_conv_kernel_size", 3},
              {"subsampling_conv_stride", 2},
              {"conv_kernel_size", pk_kernel},
              {"attention_bias", false},
              {"convolution_bias", false}}}};
}

// feature_size must equal the encoder's num_mel_bins; the case that sets it to 80 against 16 bands
// is refused for that.
json parakeet_processor() {
    return {{"feature_extractor",
             {{"feature_size", pk_mels},
              {"n_fft", 512},
              {"win_length", 400},
              {"hop_length", 160},
              {"sampling_rate", 16000}}}};
}

// SentencePiece pieces, "▁" a word's start, as tokenizer.json's BPE model
// lists them.
json parakeet_tokenizer() {
    // Ids 0 to 2 are special tokens, and 3 to 9 are "▁d" to "▁j", since the letter is 'a' plus the
    // id. Id 4 is therefore "▁e", the piece that one case erases and that the loaded model is
    // asked for by number.
    json vocab = {{"<unk>", 0}, {"<pad>", 1}, {"<|endoftext|>", 2}};
    for (int id = 3; id < pk_pieces; ++id)
        vocab["\u2581" + std::string(1, static_cast<char>('a' + id))] = id;
    // The blank is listed under added_tokens and not in the vocabulary proper, which holds ids 0
    // to 9. Putting a piece at id 10 into the vocabulary is an error that a case checks.
    return {{"model", {{"type", "BPE"}, {"vocab", vocab}}},
            {"added_tokens", {{{"id", pk_pieces}, {"content", "<blank>"}}}}};
}

Tensors parakeet_tensors() {
    const int64_t d = pk_width, c = pk_channels, p = pk_pred;
    // Subsampling by 8 leaves 16 / 8 = 2 of the mel bands in each of 4 channels, so the linear
    // layer takes 8 inputs. The joint head has 14 rows: 10 pieces, the blank and 3 durations. Both
    // have to move with the configuration.
    Tensors t = {
        {"encoder.subsampling.linear.weight", {d, c * (pk_mels / 8)}},
        {"encoder.subsampling.linear.bias", {d}},
        {"decoder.embedding.weight", {pk_pieces + 1, p}},
        {"decoder.decoder_projector.weight", {p, p}},
        {"decoder.decoder_projector.bias", {p}},
        {"encoder_projector.weight", {p, d}},
        {"encoder_projector.bias", {p}},
        {"joint.head.weight", {pk_pieces + 1 + 3, p}},
        {"joint.head.bias", {pk_pieces + 1 + 3}},
    };
    // Layers 0, 2 and 5 are 3 by 3 convolutions with one input channel per filter. Layers 3 and 6
    // are 1 by 1 convolutions that mix the channels. Numbers 1 and 4 have no tensors, hence the
    // gaps in the lists.
    for (int i : {0, 2, 5})
        t["encoder.subsampling.layers." + std::to_string(i) + ".weight"] = {c, 1, 3, 3};
    for (int i : {3, 6})
        t["encoder.subsampling.layers." + std::to_string(i) + ".weight"] = {c, c, 1, 1};
    for (int i : {0, 2, 3, 5, 6})
        t["encoder.subsampling.layers." + std::to_string(i) + ".bias"] = {c};
    const std::string l = "encoder.layers.0.";
    for (const char* norm : {"norm_feed_forward1", "norm_feed_forward2", "norm_conv",
                             "norm_self_att", "norm_out", "conv.norm"}) {
        t[l + norm + ".weight"] = {d};
        t[l + norm + ".bias"] = {d};
    }
    // conv.norm is a batch norm and so carries running statistics beside its weight and bias. The
    // counter's shape is empty, a scalar, and write_safetensors picks its I64 type by the end of
    // its name.
    t[l + "conv.norm.running_mean"] = {d};
    t[l + "conv.norm.running_var"] = {d};
    t[l + "conv.norm.num_batches_tracked"] = {};
    // The linear and convolution weights from here to the attention projections have no bias
    // tensors, in line with the two bias settings that parakeet_config sets to false.
    for (const char* ff : {"feed_forward1", "feed_forward2"}) {
        t[l + ff + ".linear1.weight"] = {4 * d, d};
        t[l + ff + ".linear2.weight"] = {d, 4 * d};
    }
    // The first pointwise convolution gives twice the width because a gated linear unit follows it
    // in a Conformer block and halves the channels again. That is why the depthwise and second
    // pointwise convolutions work on the plain width.
    t[l + "conv.pointwise_conv1.weight"] = {2 * d, d, 1};
    t[l + "conv.depthwise_conv.weight"] = {d, 1, pk_kernel};
    t[l + "conv.pointwise_conv2.weight"] = {d, d, 1};
    // One row for each head and one column for each value of a head: {2, 8}.
    t[l + "self_attn.bias_u"] = {pk_heads, d / pk_heads};
    t[l + "self_attn.bias_v"] = {pk_heads, d / pk_heads};
    for (const char* proj : {"q_proj", "k_proj", "v_proj", "o_proj", "relative_k_proj"})
        t[l + "self_attn." + proj + ".weight"] = {d, d};
    // PyTorch stacks the four gates of an LSTM in one tensor, 8 rows each, so a weight is {32, 8}
    // and a bias {32}. "ih" acts on the input and "hh" on the previous hidden state, each with a
    // bias of its own.
    for (const char* kind : {"ih", "hh"}) {
        t[std::string("decoder.lstm.weight_") + kind + "_l0"] = {4 * p, p};
        t[std::string("decoder.lstm.bias_") + kind + "_l0"] = {4 * p};
    }
    return t;
}

struct ParakeetLayout {
    json config = parakeet_config();
    json processor = parakeet_processor();
    json tokenizer = parakeet_tokenizer();
    Tensors tensors = parakeet_tensors();
    std::size_t cut = 0;
};

// All Parakeet tests write to this one folder, so what lies there is the layout written last,
// possibly a broken one. A test therefore writes the layout it needs before using the folder.
fs::path write_parakeet_layout(const ParakeetLayout& layout) {
    const fs::path dir = scratch() / "parakeet-layout";
    fs::create_directories(dir);
    std::ofstream(dir / "config.json") << layout.config.dump();
    std::ofstream(dir / "processor_config.json") << layout.processor.dump();
    std::ofstream(dir / "tokenizer.json") << layout.tokenizer.dump();
    write_safetensors(dir / "model.safetensors", layout.tensors, layout.cut);
    return dir;
}

// Holds a loaded model for the length of a scope. ctx stays null when the CPU backend or the model
// does not load, so a test checks it before use.
struct ParakeetContext {
    parakeet_context* ctx = nullptr;
    explicit ParakeetContext(const fs::path& model) {
        // The backend has to be in place before the library loads a model, so a failure here skips
        // the loading altogether.
        if (quedra::whisper::load_cpu_backend())
            ctx = parakeet_init_from_file_with_params(model.c_str(),
                                                      parakeet_context_default_params());
    }
    ~ParakeetContext() {
        if (ctx != nullptr) parakeet_free(ctx);
    }
};

// The single-precision tensors of a converted Parakeet file by name, read
// past its header, filter bank, window, durations and vocabulary.
std::map<std::string, std::vector<float>> parakeet_file_tensors(const fs::path& path) {
    // Walks the file strictly in order, since each part's size is known only from counts read just
    // before it or from the header. A change to the layout the converter writes has to be followed
    // here step by step.
    std::ifstream in(path, std::ios::binary);
    // Reads the next 4 bytes. Past the end of the file it returns 0 and leaves the stream failed,
    // which the loop over the tensors uses to stop.
    const auto i32 = [&] {
        int32_t v = 0;
        in.read(reinterpret_cast<char*>(&v), 4);
        return v;
    };
    std::vector<int32_t> header(16);
    for (auto& v : header) v = i32();
    // The two counts are read in this order because separate declarators are evaluated from left
    // to right. As two arguments of one call their order would not be fixed.
    const int32_t bands = i32(), bins = i32();
    in.seekg(4 * static_cast<std::streamoff>(bands) * bins, std::ios::cur);
    in.seekg(4 * static_cast<std::streamoff>(i32()), std::ios::cur);       // the window
    in.seekg(4 * static_cast<std::streamoff>(header[14]), std::ios::cur);  // the durations
    // Each vocabulary entry is a length and then that many bytes. The length is read before seekg
    // moves, so the skip starts right behind it.
    for (int32_t n = i32(); n > 0; --n) in.seekg(i32(), std::ios::cur);
    std::map<std::string, std::vector<float>> tensors;
    while (true) {
        const int32_t dims = i32(), length = i32(), type = i32();
        // The file has no count of tensors, so the end shows as a failed read of the next record's
        // three numbers. The test has to come before they are used.
        if (!in) break;
        int64_t count = 1;
        for (int k = 0; k < dims; ++k) count *= i32();
        std::string name(length, '\0');
        in.read(name.data(), length);
        // Type 0 is single precision. Any other type is taken to have 2 bytes a value, as f16
        // does, and is stepped over, so such a tensor is absent from the result.
        if (type != 0) {
            in.seekg(2 * count, std::ios::cur);
            continue;
        }
        std::vector<float> values(count);
        in.read(reinterpret_cast<char*>(values.data()), 4 * count);
        tensors[name] = std::move(values);
    }
    return tensors;
}

}  // namespace

TEST(ConvertHfParakeet, LayoutsGiveALoadableFileOrAClearError) {
    // Works like the Whisper table: one change to a complete layout, and a part of the message
    // expected for it.
    struct Case {
        const char* name;
        std::function<void(ParakeetLayout&)> change;
        std::string error;  // empty: converts, and the parakeet library loads the file
        quedra::convert::Precision precision = quedra::convert::Precision::f16;
    } cases[] = {
        {"a complete layout", [](ParakeetLayout&) {}, ""},
        {"a complete layout in single precision", [](ParakeetLayout&) {}, "",
         quedra::convert::Precision::f32},
        {"a missing tensor",
         [](ParakeetLayout& l) {
             l.tensors.erase("encoder.layers.0.self_attn.relative_k_proj.weight");
         },
         "model.safetensors lacks tensor encoder.layers.0.self_attn.relative_k_proj.weight"},
        {"a missing second LSTM bias",
         [](ParakeetLayout& l) { l.tensors.erase("decoder.lstm.bias_ih_l0"); },
         "model.safetensors lacks tensor decoder.lstm.bias_ih_l0"},
        {"a wrong shape",
         [](ParakeetLayout& l) {
             // A kernel of 5 where the configuration says 3. The writer sizes the data to the new
             // shape, so the file itself is consistent and the shape alone is at odds.
             l.tensors["encoder.layers.0.conv.depthwise_conv.weight"] = {16, 1, 5};
         },
         "tensor encoder.layers.0.conv.depthwise_conv.weight has shape [16, 1, 5], the "
         "configuration implies [16, 1, 3]"},
        {"a joint head without room for the durations",
         [](ParakeetLayout& l) {
             // Four durations imply 11 + 4 = 15 rows in the joint head, while the tensor keeps its
             // 14.
             l.config["durations"] = {0, 1, 2, 3};
         },
         "tensor joint.head.weight has shape [14, 8], the configuration implies [15, 8]"},
        {"a vocabulary with a piece missing",
         [](ParakeetLayout& l) { l.tokenizer["model"]["vocab"].erase("\u2581e"); },
         "tokenizer.json lacks token 4"},
        {"a vocabulary larger than the model's",
         [](ParakeetLayout& l) { l.tokenizer["model"]["vocab"]["\u2581z"] = pk_pieces; },
         "tokenizer.json has token id 10, outside the model's vocabulary of 10"},
        {"a blank that is not the last token",
         [](ParakeetLayout& l) { l.config["blank_token_id"] = pk_pieces - 1; },
         "config.json's blank token is not the last of its vocabulary"},
        {"features the encoder does not take",
         [](ParakeetLayout& l) { l.processor["feature_extractor"]["feature_size"] = 80; },
         "processor_config.json's feature size differs from the model's mel bands"},
        {"a configuration without a layer count",
         [](ParakeetLayout& l) { l.config["encoder_config"].erase("num_hidden_layers"); },
         "config.json's encoder_config lacks a valid \"num_hidden_layers\""},
        {"weights cut short", [](ParakeetLayout& l) { l.cut = 64; }, "lies outside the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParakeetLayout layout;
        c.change(layout);
        const fs::path dir = write_parakeet_layout(layout);
        const fs::path out = scratch() / "ggml-parakeet-layout.bin";
        // The output name is shared by all cases, so a file from an earlier one must not be
        // mistaken for this one's result.
        fs::remove(out);
        const auto converted = convert_hf_parakeet(dir, out, c.precision);
        if (c.error.empty()) {
            ASSERT_TRUE(converted) << converted.error();
            // Counts the pieces without the blank: 10, although the configuration's vocab_size is
            // 11. The library's own count below must agree.
            EXPECT_EQ(converted->text_tokens, pk_pieces);
            const ParakeetContext model(out);
            ASSERT_NE(model.ctx, nullptr) << "the parakeet library did not load " << out;
            EXPECT_EQ(parakeet_model_n_vocab(model.ctx), pk_pieces);
            EXPECT_EQ(parakeet_model_n_mels(model.ctx), pk_mels);
            EXPECT_EQ(parakeet_model_n_audio_state(model.ctx), pk_width);
            // The loaded model reports 1 for a file written in f16 and 0 for f32, which shows that
            // the precision asked for reached the file's header.
            EXPECT_EQ(parakeet_model_ftype(model.ctx),
                      c.precision == quedra::convert::Precision::f16 ? 1 : 0);
            EXPECT_STREQ(parakeet_token_to_str(model.ctx, 4), "\u2581e");
        } else {
            ASSERT_FALSE(converted);
            EXPECT_THAT(converted.error(), testing::HasSubstr(c.error));
            EXPECT_FALSE(fs::exists(out));
            EXPECT_FALSE(fs::exists(out.string() + ".part"));
        }
    }
}

// The prediction network's LSTM: PyTorch's gate blocks (input, forget,
// cell, output) go to the library's (input, forget, output, cell), and the
// input and hidden biases become one. The real model gives no text at all
// when this goes wrong; here it shows without it.
TEST(ConvertHfParakeet, LstmGatesAreReorderedAndItsBiasesSummed) {
    // Writes the complete layout again, since an earlier test may have left a broken one in the
    // folder.
    const fs::path dir = write_parakeet_layout(ParakeetLayout{});
    const fs::path out = scratch() / "ggml-parakeet-f32.bin";
    // Single precision, because parakeet_file_tensors keeps only such tensors and because the sums
    // can then be compared without the rounding of f16.
    ASSERT_TRUE(convert_hf_parakeet(dir, out, quedra::convert::Precision::f32));
    auto source = quedra::convert::SafetensorsFile::open(dir / "model.safetensors");
    ASSERT_TRUE(source) << source.error();
    const auto written = parakeet_file_tensors(out);
    // Takes the result without checking it, so it is meant for names that parakeet_tensors is
    // known to write.
    const auto read = [&](const std::string& name) { return *source->read_f32(name); };
    const auto ih = read("decoder.lstm.weight_ih_l0"), bias_ih = read("decoder.lstm.bias_ih_l0"),
               bias_hh = read("decoder.lstm.bias_hh_l0");
    // One gate is 8 values of the bias and 8 rows of 8, so 64 values, of the weight.
    const std::size_t bias_block = pk_pred, weight_block = pk_pred * pk_pred;
    // Written gate 2 comes from source gate 3 and the other way round, so bias[16] must be
    // bias_ih[24] + bias_hh[24]. The test values repeat every 7 and both block sizes leave 1 when
    // divided by 7, so neighbouring gates differ and a missing swap shows.
    const int from[] = {0, 1, 3, 2};  // the source gate of each written gate
    // Checked before the lookups, because at() throws when the name is absent.
    ASSERT_EQ(written.count("decoder.prediction.dec_rnn.lstm.bias_h_l0"), 1u);
    ASSERT_EQ(written.count("decoder.prediction.dec_rnn.lstm.weight_ih_l0"), 1u);
    const auto& bias = written.at("decoder.prediction.dec_rnn.lstm.bias_h_l0");
    const auto& weight = written.at("decoder.prediction.dec_rnn.lstm.weight_ih_l0");
    for (int gate = 0; gate < 4; ++gate) {
        for (std::size_t j = 0; j < bias_block; ++j) {
            const std::size_t at = from[gate] * bias_block + j;
            EXPECT_FLOAT_EQ(bias[gate * bias_block + j], bias_ih[at] + bias_hh[at]) << gate;
        }
        for (std::size_t j = 0; j < weight_block; ++j)
            EXPECT_FLOAT_EQ(weight[gate * weight_block + j], ih[from[gate] * weight_block + j])
                << gate;
    }
    // The two source biases are merged into bias_h_l0, so the input bias must not appear under its
    // own name as well.
    EXPECT_EQ(written.count("decoder.prediction.dec_rnn.lstm.bias_ih_l0"), 0u);
}

// Needs NVIDIA's Parakeet TDT 0.6B v3 in the transformers layout (2.5 GB),
// which `scripts/fetch-models BUILD parakeet-tdt-0.6b-v3` fetches into the
// model cache; the real-model stage names the cache in
// QUEDRA_REAL_MODEL_CACHE but does not fetch this model.
TEST(ConvertHfParakeet, RealV3RecognisesTheSpeechSampleWordForWord) {
    const char* cache = std::getenv("QUEDRA_REAL_MODEL_CACHE");
    if (cache == nullptr || *cache == '\0')
        GTEST_SKIP() << "skipped: needs nvidia/parakeet-tdt-0.6b-v3 from the hub, which only the "
                        "real-model stage's cache holds (QUEDRA_REAL_MODEL_CACHE unset)";
    const fs::path repo = fs::path(cache) / "hf/nvidia/parakeet-tdt-0.6b-v3";
    // A cache can be set and still lack this model, so its absence is a skip with a reason of its
    // own and not a failed conversion.
    if (!fs::exists(repo / "model.safetensors"))
        GTEST_SKIP() << "skipped: " << repo.string()
                     << " holds no model.safetensors; the real-model stage does not fetch this "
                        "2.5 GB model (scripts/fetch-models BUILD parakeet-tdt-0.6b-v3 does)";
    const fs::path out = scratch() / "ggml-parakeet-tdt-0.6b-v3.bin";
    const auto converted = convert_hf_parakeet(repo, out);
    ASSERT_TRUE(converted) << converted.error();
    const auto samples = quedra::whisper::read_wav_mono_16k(QUEDRA_JFK_WAV);
    ASSERT_TRUE(samples) << samples.error();
    std::string text;
    {
        // The inner scope frees the model before its file is removed below.
        const ParakeetContext model(out);
        ASSERT_NE(model.ctx, nullptr);
        auto params = parakeet_full_default_params(PARAKEET_SAMPLING_GREEDY);
        params.n_threads = 2;
        ASSERT_EQ(
            parakeet_full(model.ctx, params, samples->data(), static_cast<int>(samples->size())),
            0);
        // A transcript may come in several segments, which are joined as they are, with the spaces
        // they bring.
        for (int i = 0; i < parakeet_full_n_segments(model.ctx); ++i)
            text += parakeet_full_get_segment_text(model.ctx, i);
    }
    fs::remove(out);
    // Drops leading spaces before the comparison. When there is no text, or nothing but spaces,
    // the search gives npos, and substr would throw on that, so an empty string is used and the
    // comparison fails with a readable message.
    const auto first = text.find_first_not_of(' ');
    text = first == std::string::npos ? "" : text.substr(first);
    EXPECT_EQ(text,
              "And so, my fellow Americans, ask not what your country can do for you, ask what "
              "you can do for your country.");
}

namespace {

namespace mm = quedra::model_manager;
using quedra::fixtures::HttpServer;
using quedra::testenv::ScopedEnv;
using ::testing::HasSubstr;

// The model store makes Parakeet's file from the repository's files: each
// fetched (resumed when cut), held to its size and SHA-1, then converted and
// the result held to the catalogue's hash; the fetched files go once the
// model is in place.
class MadeFromSource : public ::testing::Test {
  protected:
    // The model's name in the store. It is also the key in the "name=value" overrides that serve
    // sets.
    static constexpr const char* name = "parakeet-tdt-0.6b-v3";
    // The path under which the hub serves a repository's files. It ends in a slash, so a file name
    // is simply appended.
    static constexpr const char* served = "/nvidia/parakeet-tdt-0.6b-v3/resolve/main/";

    // Each test gets an empty store of its own, store-1, store-2 and so on, so no model made by
    // one is found by another. HF_ENDPOINT points the downloads at the local server, and the
    // mirror variable is given no value, so that the endpoint is what counts.
    void SetUp() override {
        root_ = scratch() / ("store-" + std::to_string(++runs_));
        fs::create_directories(root_);
        data_.emplace("XDG_DATA_HOME", (root_ / "data").string());
        hub_.emplace("HF_ENDPOINT", server_.url());
        mirror_.emplace("QUEDRA_MODEL_BASE_URL", std::nullopt);
        model_ = root_ / "data/quedra/models/ggml-parakeet-tdt-0.6b-v3.bin";
    }

    // Serves the layout's files and names their sizes and hashes, and those
    // of the file they convert to, as the catalogue would.
    void serve(const fs::path& layout) {
        // Builds a list such as "config.json=SIZE:SHA1,processor_config.json=SIZE:SHA1", with a
        // comma before each entry but the first.
        std::string files;
        for (const char* file :
             {"config.json", "processor_config.json", "tokenizer.json", "model.safetensors"}) {
            server_.route(served + std::string(file), HttpServer::file(layout / file));
            files += std::string(files.empty() ? "" : ",") + file + "=" +
                     std::to_string(fs::file_size(layout / file)) + ":" +
                     quedra::testenv::sha1_of_file(layout / file);
        }
        const fs::path expected = root_ / "expected.bin";
        // Converts the layout directly to learn the hash and size the store's own result must
        // have, so the converter has to give the same bytes for the same input. ASSERT_TRUE
        // returns on failure, which is why serve is void.
        ASSERT_TRUE(convert_hf_parakeet(layout, expected));
        source_.emplace("QUEDRA_TEST_MODEL_SOURCE", files);
        sha1_.emplace("QUEDRA_TEST_MODEL_SHA1",
                      std::string(name) + "=" + quedra::testenv::sha1_of_file(expected));
        size_.emplace("QUEDRA_TEST_MODEL_SIZE",
                      std::string(name) + "=" + std::to_string(fs::file_size(expected)));
    }

    // Static because GoogleTest builds a new fixture object for each test; an ordinary member
    // would start from 0 each time.
    static inline int runs_ = 0;
    HttpServer server_;
    fs::path root_, model_;
    // Optional, because source_, sha1_ and size_ are set only by serve; a test that does not call
    // it works with the catalogue's own values. Members go in reverse order, so these overrides
    // end before the server they point to.
    std::optional<ScopedEnv> data_, hub_, mirror_, source_, sha1_, size_;
};

TEST_F(MadeFromSource, TheFilesAreFetchedCheckedConvertedAndThenRemoved) {
    serve(write_parakeet_layout({}));
    const auto made = mm::ensure_model(name);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, model_);
    EXPECT_TRUE(mm::is_model_verified(name));
    EXPECT_TRUE(mm::check_model_file(model_, mm::Engine::parakeet));
    // The folder that held the fetched files has to be gone once the model is in place.
    EXPECT_FALSE(fs::exists(model_.parent_path() / "parakeet-tdt-0.6b-v3.source"));
    // Made once: the next call asks nothing.
    const auto asked = server_.requested_paths().size();
    // The second call must succeed without a request, so the number of paths the server has seen
    // stays the same.
    ASSERT_TRUE(mm::ensure_model(name));
    EXPECT_EQ(server_.requested_paths().size(), asked);
}

TEST_F(MadeFromSource, AFileCutShortIsResumedAndAWrongOneRefused) {
    const fs::path layout = write_parakeet_layout({});
    serve(layout);
    const auto weights = layout / "model.safetensors";
    // Replaces the route set by serve. The weights now break off halfway, while the size and hash
    // the store expects are still those of the whole file.
    server_.route(served + std::string("model.safetensors"),
                  HttpServer::cut_short(weights, fs::file_size(weights) / 2));
    const auto cut = mm::ensure_model(name);
    ASSERT_FALSE(cut);
    EXPECT_FALSE(fs::exists(model_));
    // The next call asks only for the rest.
    server_.route(served + std::string("model.safetensors"), HttpServer::file(weights));
    // Success here also shows that the two halves were joined properly, since the whole has to
    // match its hash before it is converted.
    ASSERT_TRUE(mm::ensure_model(name));
    // Looks at the last request of all, so it relies on the weights being the last thing fetched.
    // For a file of 10000 bytes the header would be "Range: bytes=5000-", open at the end.
    EXPECT_THAT(server_.requests().back(),
                HasSubstr("Range: bytes=" + std::to_string(fs::file_size(weights) / 2) + "-"));

    // Another tokenizer than the published one is never converted.
    fs::remove(model_);
    std::ofstream(root_ / "other.json") << json{{"model", "other"}}.dump();
    const auto tokenizer = layout / "tokenizer.json";
    // The copy is padded with zero bytes to the size of the real tokenizer. It then passes the
    // size check, and the refusal has to come from the hash, as the message test below demands.
    // The model was removed above so that the store has to make it again.
    fs::copy_file(root_ / "other.json", root_ / "tokenizer.json");
    fs::resize_file(root_ / "tokenizer.json", fs::file_size(tokenizer));
    server_.route(served + std::string("tokenizer.json"),
                  HttpServer::file(root_ / "tokenizer.json"));
    const auto wrong = mm::ensure_model(name);
    ASSERT_FALSE(wrong);
    EXPECT_THAT(wrong.error(), HasSubstr("tokenizer.json"));
    EXPECT_THAT(wrong.error(), HasSubstr("SHA-1"));
    EXPECT_FALSE(fs::exists(model_));
}

// NVIDIA's published files, served from the model cache, give the file
// whose SHA-1 the catalogue pins.
TEST_F(MadeFromSource, NvidiasFilesGiveTheCataloguesFile) {
    const char* cache = std::getenv("QUEDRA_REAL_MODEL_CACHE");
    if (cache == nullptr || *cache == '\0')
        GTEST_SKIP() << "skipped: needs nvidia/parakeet-tdt-0.6b-v3 from the hub, which only the "
                        "real-model stage's cache holds (QUEDRA_REAL_MODEL_CACHE unset)";
    const fs::path repo = fs::path(cache) / "hf/nvidia/parakeet-tdt-0.6b-v3";
    if (!fs::exists(repo / "model.safetensors"))
        GTEST_SKIP() << "skipped: " << repo.string() << " holds no model.safetensors";
    // Sets up the routes without calling serve, so no size or hash is overridden and the files are
    // held to what the catalogue says.
    for (const char* file :
         {"config.json", "processor_config.json", "tokenizer.json", "model.safetensors"})
        server_.route(served + std::string(file), HttpServer::file(repo / file));
    const auto made = mm::ensure_model(name);
    ASSERT_TRUE(made) << made.error();
    // Hashes the finished file afresh instead of relying on the store's own check.
    EXPECT_EQ(quedra::testenv::sha1_of_file(*made), *mm::expected_sha1(name));
}

}  // namespace
