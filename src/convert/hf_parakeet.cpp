/*
 * Converts a Hugging Face Parakeet TDT model folder into one ggml model file. The configuration is
 * read and checked first, and from it alone a plan is made of every tensor to expect, with its
 * source name, target name, shapes, type and transform. The weights are compared with that plan
 * before the output is opened, so a mismatch writes nothing. Then the header, mel filters, window,
 * durations, tokens and tensors go out in a fixed order, and the file is committed last. Errors
 * travel up as Result or Status values, and an early return leaves the writer's destructor to
 * remove the partial file.
 */
#include "hf_parakeet.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

#include "mel_filters.hpp"
#include "safetensors.hpp"

namespace quedra::convert {

namespace fs = std::filesystem;

// Named, not anonymous: the unity build joins this file with the Whisper
// converter's, whose helpers have the same names.
namespace parakeet {

using nlohmann::json;

// Filled by read_hyperparameters, which returns it only after all its checks have passed;
// plan_tensors and the header writing rely on that and check nothing again.
struct Hyperparameters {
    int32_t vocab = 0;  // the text tokens; the blank comes after them
    int32_t audio_ctx = 0, width = 0, heads = 0, layers = 0, mel_bands = 0;
    int32_t n_fft = 0, window = 0, subsampling = 0, channels = 0, conv_kernel = 0;
    int32_t pred_width = 0, pred_layers = 0, max_symbols = 0;
    std::vector<uint32_t> durations;
};

// A positive whole number at `key` of `object`, named `where` in errors.
Result<int32_t> positive(const json& object, const char* key, const std::string& where) {
    const auto it = object.find(key);
    // The type test comes first, so that a string or a fraction is refused before it is read as a
    // number. The upper limit, 16777216, keeps the value within int32_t and leaves room for
    // products such as four times the width.
    if (it == object.end() || !it->is_number_integer() || it->get<int64_t>() <= 0 ||
        it->get<int64_t>() > (1 << 24))
        return Result<int32_t>::failure(where + " lacks a valid \"" + key + "\"");
    return static_cast<int32_t>(it->get<int64_t>());
}

// Gathers the fields first and then compares them with each other. The refusals near the end are
// what let plan_tensors divide without a remainder and derive shapes from fixed kernel sizes, so
// relaxing one means changing the plan as well.
Result<Hyperparameters> read_hyperparameters(const json& config, const json& processor) {
    using R = Result<Hyperparameters>;
    Hyperparameters h;
    // Stores each field through its pointer and stops at the first bad one, answering its error;
    // nullopt means that all were stored. Fields before the bad one are already set by then, which
    // does no harm because the caller returns the error and drops h.
    const auto read = [](const json& object, const std::string& where,
                         std::initializer_list<std::pair<const char*, int32_t*>> fields)
        -> std::optional<std::string> {
        for (const auto& [key, target] : fields) {
            const auto value = positive(object, key, where);
            if (!value) return value.error();
            *target = *value;
        }
        return std::nullopt;
    };
    // A missing model_type reads as an empty string and so is refused too.
    if (config.value("model_type", "") != "parakeet_tdt")
        return R::failure(
            "config.json is not a Parakeet TDT model's (model_type \"parakeet_tdt\")");
    const auto encoder_it = config.find("encoder_config");
    if (encoder_it == config.end() || !encoder_it->is_object())
        return R::failure("config.json lacks \"encoder_config\"");
    const json& encoder = *encoder_it;
    const auto features_it = processor.find("feature_extractor");
    if (features_it == processor.end() || !features_it->is_object())
        return R::failure("processor_config.json lacks \"feature_extractor\"");
    const json& features = *features_it;

    // Values needed only for the checks below; they are not kept in h, since the supported layout
    // fixes them or another field already holds them.
    int32_t vocab_size = 0, blank = 0, ffn = 0, sub_kernel = 0, sub_stride = 0, feature_size = 0;
    int32_t sample_rate = 0;
    if (auto error = read(config, "config.json",
                          {{"vocab_size", &vocab_size},
                           {"blank_token_id", &blank},
                           {"decoder_hidden_size", &h.pred_width},
                           {"num_decoder_layers", &h.pred_layers},
                           {"max_symbols_per_step", &h.max_symbols}}))
        return R::failure(*error);
    if (auto error = read(encoder, "config.json's encoder_config",
                          {{"hidden_size", &h.width},
                           {"intermediate_size", &ffn},
                           {"num_attention_heads", &h.heads},
                           {"num_hidden_layers", &h.layers},
                           {"num_mel_bins", &h.mel_bands},
                           {"max_position_embeddings", &h.audio_ctx},
                           {"subsampling_factor", &h.subsampling},
                           {"subsampling_conv_channels", &h.channels},
                           {"subsampling_conv_kernel_size", &sub_kernel},
                           {"subsampling_conv_stride", &sub_stride},
                           {"conv_kernel_size", &h.conv_kernel}}))
        return R::failure(*error);
    if (auto error = read(features, "processor_config.json's feature_extractor",
                          {{"feature_size", &feature_size},
                           {"n_fft", &h.n_fft},
                           {"win_length", &h.window},
                           {"sampling_rate", &sample_rate}}))
        return R::failure(*error);

    // The blank follows the text tokens.
    if (blank != vocab_size - 1)
        return R::failure("config.json's blank token is not the last of its vocabulary");
    // From here vocab leaves out the blank. With a vocab_size of 1025 the blank must be 1024, so
    // vocab is 1024, text ids run from 0 to 1023, and tables that also cover the blank need vocab
    // + 1 rows.
    h.vocab = blank;
    const auto durations = config.find("durations");
    if (durations == config.end() || !durations->is_array() || durations->empty())
        return R::failure("config.json lacks the transducer's \"durations\"");
    // Zero is a valid duration, so positive() cannot be used here. The order is kept, because a
    // duration is known only by its place in the list.
    for (const auto& d : *durations) {
        if (!d.is_number_integer() || d.get<int64_t>() < 0 || d.get<int64_t>() > 1000)
            return R::failure("config.json has a duration that is not a frame count");
        h.durations.push_back(static_cast<uint32_t>(d.get<int64_t>()));
    }

    // What whisper.cpp's parakeet library can run: its encoder has no biases
    // in the attention and convolution modules, a feed-forward four times the
    // width, and a pre-encoder of three 3×3 stride-2 convolutions; it takes
    // 16 kHz audio.
    if (encoder.value("attention_bias", false) || encoder.value("convolution_bias", false))
        return R::failure(
            "config.json asks for attention or convolution biases, which whisper.cpp's "
            "parakeet library does not have");
    // plan_tensors writes the feed-forward shapes as 4 * d and never sees ffn, so any other ratio
    // has to stop here.
    if (ffn != 4 * h.width)
        return R::failure("config.json's feed-forward width is not four times the model width");
    // Makes the head width in plan_tensors exact: a width of 1024 with 8 heads gives 128 each.
    if (h.width % h.heads != 0)
        return R::failure("config.json's width does not divide among its attention heads");
    // Three convolutions of stride 2 shrink the input by 2 * 2 * 2 = 8, so the three values have
    // to agree.
    if (h.subsampling != 8 || sub_kernel != 3 || sub_stride != 2)
        return R::failure(
            "config.json's subsampling is not three 3×3 convolutions of stride 2, the only one "
            "whisper.cpp's parakeet library has");
    // The features the processor makes are the encoder's input, so both files must name the same
    // number of bands.
    if (feature_size != h.mel_bands)
        return R::failure(
            "processor_config.json's feature size differs from the model's mel bands");
    // The pre-encoder's linear layer takes mel_bands / subsampling values per channel, which must
    // be a whole number.
    if (h.mel_bands % h.subsampling != 0)
        return R::failure("config.json's mel bands do not divide by the subsampling factor");
    if (h.window > h.n_fft)
        return R::failure("processor_config.json's window is longer than its FFT");
    // The mel filters are later built for 16000 Hz whatever the file says, so another rate would
    // give filters that do not fit the model.
    if (sample_rate != 16000)
        return R::failure("processor_config.json's sampling rate is not 16000 Hz");
    return h;
}

// The SentencePiece pieces by id, as tokenizer.json's model gives them (an
// object from piece to id, or a list of [piece, score] in id order); ids
// 0 … vocab - 1 must all be present, and no other.
Result<std::vector<std::string>> read_tokens(const json& tokenizer, int32_t vocab) {
    using R = Result<std::vector<std::string>>;
    // Points into `tokenizer`, so it is valid only as long as the caller's JSON is.
    const json* pieces = nullptr;
    if (const auto model = tokenizer.find("model"); model != tokenizer.end() && model->is_object())
        if (const auto it = model->find("vocab"); it != model->end()) pieces = &*it;
    if (pieces == nullptr || !(pieces->is_object() || pieces->is_array()))
        return R::failure("tokenizer.json lacks its model's vocabulary");
    // Optional entries tell an id that was never given from one whose piece is an empty string.
    std::vector<std::optional<std::string>> by_id(vocab);
    // Checks the range before indexing. An id equal to vocab, the blank's, is refused as well,
    // since only text tokens belong here.
    const auto place = [&](const std::string& piece, int64_t id) -> std::optional<std::string> {
        if (id < 0 || id >= vocab)
            return "tokenizer.json has token id " + std::to_string(id) +
                   ", outside the model's vocabulary of " + std::to_string(vocab);
        by_id[id] = piece;
        return std::nullopt;
    };
    if (pieces->is_object()) {
        for (const auto& [piece, id] : pieces->items()) {
            if (!id.is_number_integer())
                return R::failure("tokenizer.json maps " + piece + " to a non-number");
            if (auto error = place(piece, id.get<int64_t>())) return R::failure(*error);
        }
    } else {
        // In this form the position is the id and the score is ignored. A list that is too long
        // fails in place(), one that is too short leaves gaps for the loop below to find.
        for (std::size_t id = 0; id < pieces->size(); ++id) {
            const json& entry = (*pieces)[id];
            if (!entry.is_array() || entry.empty() || !entry[0].is_string())
                return R::failure("tokenizer.json has a malformed vocabulary entry");
            if (auto error = place(entry[0].get<std::string>(), static_cast<int64_t>(id)))
                return R::failure(*error);
        }
    }
    std::vector<std::string> tokens;
    tokens.reserve(by_id.size());
    // The file stores tokens by position without their ids, so one gap would shift every later
    // token; a missing id is therefore an error.
    for (std::size_t id = 0; id < by_id.size(); ++id) {
        if (!by_id[id]) return R::failure("tokenizer.json lacks token " + std::to_string(id));
        tokens.push_back(std::move(*by_id[id]));
    }
    return tokens;
}

// What write_tensor does to the values after reading them; a transform never changes how many
// there are.
enum class Transform {
    none,
    gates,        // an LSTM weight: the gate blocks reordered
    summed_gates  // an LSTM bias: the input and hidden biases summed, then reordered
};

// `shape` is compared with the weights file, `written` goes into the output. Both must hold the
// same number of values, because write_tensor changes only the dimensions listed and does not move
// data to suit them: {c} may become {1, c, 1, 1}, but not a transposed matrix.
struct TensorPlan {
    std::string source;            // the Hugging Face name
    std::string target;            // NeMo's name, which the parakeet library loads
    std::vector<int64_t> shape;    // in the Hugging Face layout, outermost first
    std::vector<int64_t> written;  // as written, outermost first
    bool half = false;
    Transform transform = Transform::none;
    std::string added;  // the second bias of summed_gates
};

// Every tensor the parakeet library loads, from the configuration, with
// the type its loader expects: half precision for the matrices, single for
// the vectors, the pre-encoder's convolutions, the depthwise convolutions
// and the attention's position biases.
std::vector<TensorPlan> plan_tensors(const Hyperparameters& h) {
    const int64_t d = h.width, c = h.channels, p = h.pred_width, k = h.conv_kernel;
    // Exact, since read_hyperparameters refuses a width that the heads do not divide.
    const int64_t head_width = d / h.heads;
    std::vector<TensorPlan> plan;
    const auto add = [&](std::string source, std::string target, std::vector<int64_t> shape,
                         bool half, std::vector<int64_t> written = {}) {
        // Most tensors keep their shape, so an empty `written` means the same as `shape`. For a
        // scalar both stay empty, which is written as rank 0.
        if (written.empty()) written = shape;
        plan.push_back({std::move(source),
                        std::move(target),
                        std::move(shape),
                        std::move(written),
                        half,
                        Transform::none,
                        {}});
    };
    // Pre-encoder: a 3×3 convolution, then twice a depthwise 3×3 and a
    // pointwise one (NeMo's indices 0, 2, 3, 5, 6 skip its activations).
    for (int index : {0, 2, 3, 5, 6}) {
        const std::string from = "encoder.subsampling.layers." + std::to_string(index);
        const std::string to = "encoder.pre_encode.conv." + std::to_string(index);
        // Pointwise layers mix all c channels through a 1×1 kernel. The others have one input
        // channel per filter: index 0 because the spectrogram is a single channel, 2 and 5 because
        // they are depthwise.
        const bool pointwise = index == 3 || index == 6;
        add(from + ".weight", to + ".weight",
            pointwise ? std::vector<int64_t>{c, c, 1, 1} : std::vector<int64_t>{c, 1, 3, 3}, false);
        // Written with four dimensions, which ggml lists as 1, 1, c, 1, so the bias lines up with
        // the channel dimension of the convolution's output.
        add(from + ".bias", to + ".bias", {c}, false, {1, c, 1, 1});
    }
    // The input is every channel's remaining bands laid end to end: with 128 bands and 256
    // channels, 128 / 8 = 16 bands remain and the layer takes 256 * 16 = 4096 values.
    add("encoder.subsampling.linear.weight", "encoder.pre_encode.out.weight",
        {d, c * (h.mel_bands / h.subsampling)}, true);
    add("encoder.subsampling.linear.bias", "encoder.pre_encode.out.bias", {d}, false);

    for (int i = 0; i < h.layers; ++i) {
        const std::string layer = "encoder.layers." + std::to_string(i) + ".";
        // For tensors that carry the same name in both layouts; those that are renamed or reshaped
        // call add directly.
        const auto same = [&](const std::string& name, std::vector<int64_t> shape, bool half) {
            add(layer + name, layer + name, std::move(shape), half);
        };
        const auto norm = [&](const std::string& name) {
            same(name + ".weight", {d}, false);
            same(name + ".bias", {d}, false);
        };
        for (const std::string ff : {"1", "2"}) {
            norm("norm_feed_forward" + ff);
            same("feed_forward" + ff + ".linear1.weight", {4 * d, d}, true);
            same("feed_forward" + ff + ".linear2.weight", {d, 4 * d}, true);
        }
        norm("norm_conv");
        // Gives 2 * d channels although the depthwise convolution after it takes d, as a gate
        // between them halves the count. The kernel dimension of 1 is dropped when written, which
        // leaves the values in the same order.
        add(layer + "conv.pointwise_conv1.weight", layer + "conv.pointwise_conv1.weight",
            {2 * d, d, 1}, true, {2 * d, d});
        // Depthwise, so each filter sees one input channel; that middle dimension of 1 is dropped
        // when written.
        add(layer + "conv.depthwise_conv.weight", layer + "conv.depthwise_conv.weight", {d, 1, k},
            false, {d, k});
        // Batch normalisation needs its running mean and variance at inference, so these are
        // converted along with the learned weight and bias.
        for (const char* stat : {"weight", "bias", "running_mean", "running_var"})
            add(layer + "conv.norm." + stat, layer + "conv.batch_norm." + stat, {d}, false);
        // A scalar: the empty shape must match the weights file's own empty shape, and one value
        // is written.
        add(layer + "conv.norm.num_batches_tracked", layer + "conv.batch_norm.num_batches_tracked",
            {}, false);
        add(layer + "conv.pointwise_conv2.weight", layer + "conv.pointwise_conv2.weight", {d, d, 1},
            true, {d, d});
        norm("norm_self_att");
        // One row per head: a width of 1024 with 8 heads gives {8, 128}.
        for (const char* side : {"u", "v"})
            add(layer + "self_attn.bias_" + side, layer + "self_attn.pos_bias_" + side,
                {h.heads, head_width}, false);
        // All five are square because the heads together span the full width. relative_k_proj
        // projects the relative position encodings, hence its different target name.
        for (const auto& [from, to] : {std::pair{"q_proj", "linear_q"},
                                       {"k_proj", "linear_k"},
                                       {"v_proj", "linear_v"},
                                       {"o_proj", "linear_out"},
                                       {"relative_k_proj", "linear_pos"}})
            add(layer + "self_attn." + from + ".weight", layer + "self_attn." + to + ".weight",
                {d, d}, true);
        norm("norm_out");
    }

    // One row more than the text tokens, for the blank, whose id is vocab.
    add("decoder.embedding.weight", "decoder.prediction.embed.weight", {h.vocab + 1, p}, true);
    for (int i = 0; i < h.pred_layers; ++i) {
        const std::string l = std::to_string(i);
        // Both the input (ih) and hidden (hh) weights are {4 * p, p}: four gate blocks of p rows,
        // with p columns because the embedding and the hidden state are equally wide.
        for (const char* kind : {"ih", "hh"}) {
            add(std::string("decoder.lstm.weight_") + kind + "_l" + l,
                std::string("decoder.prediction.dec_rnn.lstm.weight_") + kind + "_l" + l,
                {4 * p, p}, true);
            // Changes the entry that add has just appended, so nothing may be added in between.
            plan.back().transform = Transform::gates;
        }
        // PyTorch keeps two biases per layer that are simply added together, while the target has
        // one. The hidden bias is the source and the input bias is named in `added`, so this pair
        // makes a single output tensor.
        add("decoder.lstm.bias_hh_l" + l, "decoder.prediction.dec_rnn.lstm.bias_h_l" + l, {4 * p},
            false);
        plan.back().transform = Transform::summed_gates;
        plan.back().added = "decoder.lstm.bias_ih_l" + l;
    }
    // The joint network adds the two projections, so both the predictor's and the encoder's
    // outputs are brought to width p.
    add("decoder.decoder_projector.weight", "joint.pred.weight", {p, p}, true);
    add("decoder.decoder_projector.bias", "joint.pred.bias", {p}, false);
    add("encoder_projector.weight", "joint.enc.weight", {p, d}, true);
    add("encoder_projector.bias", "joint.enc.bias", {p}, false);
    // The head scores the text tokens, the blank and then each duration: 8192 tokens and 5
    // durations make 8192 + 1 + 5 = 8198 outputs.
    const int64_t outputs = h.vocab + 1 + static_cast<int64_t>(h.durations.size());
    add("joint.head.weight", "joint.joint_net.2.weight", {outputs, p}, true);
    add("joint.head.bias", "joint.joint_net.2.bias", {outputs}, false);
    return plan;
}

// PyTorch orders an LSTM's gate blocks (input, forget, cell, output); the
// parakeet library wants the three sigmoid gates together: (input, forget,
// output, cell).
std::vector<float> reorder_gates(const std::vector<float>& values) {
    // Works for weights and biases alike, since the gates are stacked along the outermost
    // dimension: a block is p * p values for a {4 * p, p} weight and p values for a bias.
    const std::size_t block = values.size() / 4;
    std::vector<float> out;
    out.reserve(values.size());
    // Swaps the last two blocks. For eight values 1 to 8 a block is 2 long, and the result is 1 2
    // 3 4 7 8 5 6.
    for (std::size_t gate : {0, 1, 3, 2})
        out.insert(out.end(), values.begin() + static_cast<std::ptrdiff_t>(gate * block),
                   values.begin() + static_cast<std::ptrdiff_t>((gate + 1) * block));
    return out;
}

// Loads, transforms and writes one tensor, so its values are held only for this call. It relies on
// the shape checks already made by convert_hf_parakeet.
Status write_tensor(ModelFileWriter& out, SafetensorsFile& weights, const TensorPlan& t,
                    Precision precision) {
    auto values = weights.read_f32(t.source);
    if (!values) return failed_status(values.error());
    if (t.transform == Transform::summed_gates) {
        const auto added = weights.read_f32(t.added);
        if (!added) return failed_status(added.error());
        // Both biases were checked against the same shape, so the indices match.
        for (std::size_t i = 0; i < values->size(); ++i) (*values)[i] += (*added)[i];
    }
    // Comes after the sum, because the added bias is still in PyTorch's gate order.
    if (t.transform != Transform::none) *values = reorder_gates(*values);
    // Half precision needs both the caller's choice and the plan's; with f32 every tensor is
    // written in single precision.
    out.tensor(t.target, t.written, *values, precision == Precision::f16 && t.half);
    return ok_status();
}

// NeMo's analysis window: a symmetric Hann window of the window length
// (torch.hann_window(win_length, periodic=False)).
std::vector<float> hann_window(int length) {
    std::vector<float> window(length);
    // Dividing by length - 1 puts a zero at both ends: length 5 gives 0, 0.5, 1, 0.5, 0. A length
    // of 1 would divide by zero, so it gets a plain 1.
    for (int n = 0; n < length; ++n)
        window[n] = length == 1 ? 1.0f
                                : static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi *
                                                                          n / (length - 1)));
    return window;
}

}  // namespace parakeet

// Runs in three stages: read and check the inputs, compare the weights with the plan, then write.
// The order of the writes is the file format itself, as nothing in the file names its sections.
Result<Converted> convert_hf_parakeet(const fs::path& model_dir, const fs::path& out_path,
                                      Precision precision) {
    using R = Result<Converted>;
    const auto config = read_json(model_dir / "config.json");
    if (!config) return R::failure(config.error());
    const auto processor = read_json(model_dir / "processor_config.json");
    if (!processor) return R::failure(processor.error());
    const auto h = parakeet::read_hyperparameters(*config, *processor);
    if (!h) return R::failure(h.error());
    // Read after the hyperparameters, which supply the number of tokens to expect.
    const auto tokenizer = read_json(model_dir / "tokenizer.json");
    if (!tokenizer) return R::failure(tokenizer.error());
    const auto tokens = parakeet::read_tokens(*tokenizer, h->vocab);
    if (!tokens) return R::failure(tokens.error());
    auto weights = SafetensorsFile::open(model_dir / "model.safetensors");
    if (!weights) return R::failure(weights.error());

    // Check the whole layout before writing a byte.
    const auto plan = parakeet::plan_tensors(*h);
    // Answers an error text, or nullopt when the tensor exists with exactly this shape; the number
    // of dimensions has to match too.
    const auto check = [&](const std::string& name,
                           const std::vector<int64_t>& shape) -> std::optional<std::string> {
        const auto it = weights->tensors().find(name);
        if (it == weights->tensors().end()) return "model.safetensors lacks tensor " + name;
        if (it->second.shape != shape)
            return "tensor " + name + " has shape " + shape_text(it->second.shape) +
                   ", the configuration implies " + shape_text(shape);
        return std::nullopt;
    };
    // Goes through the plan and not the file, so extra tensors in the weights are simply left out
    // of the output.
    for (const auto& t : plan) {
        if (auto error = check(t.source, t.shape)) return R::failure(*error);
        // Only summed_gates entries name a second tensor, which must have the first one's shape
        // for the sum.
        if (!t.added.empty())
            if (auto error = check(t.added, t.shape)) return R::failure(*error);
    }

    // From here each return before a successful commit() destroys the writer, which removes the
    // partial file.
    ModelFileWriter out(out_path);
    if (!out.good()) return R::failure("cannot write " + out.part().string());
    // Sixteen int32_t values, 64 bytes, known only by their position. The number of durations is
    // stored here, but the durations themselves follow the window.
    for (int32_t value :
         {ggml_magic, h->vocab, h->audio_ctx, h->width, h->heads, h->layers, h->mel_bands,
          precision == Precision::f16 ? type_f16 : type_f32, h->n_fft, h->subsampling, h->channels,
          h->conv_kernel, h->pred_width, h->pred_layers, static_cast<int32_t>(h->durations.size()),
          h->max_symbols})
        out.put(value);

    const auto filters = slaney_mel_filters(h->mel_bands, h->n_fft, 16000);
    out.put<int32_t>(h->mel_bands);
    // Worked out from the table's size, so the two dimensions always agree with the floats that
    // follow.
    out.put<int32_t>(static_cast<int32_t>(filters.size() / h->mel_bands));
    out.floats(filters);
    const auto window = parakeet::hann_window(h->window);
    // The header has no window length, so it is stored directly before the values.
    out.put<int32_t>(h->window);
    out.floats(window);
    for (uint32_t d : h->durations) out.put(d);

    // Equals h->vocab, since read_tokens insists on every id; the blank has no text and is not
    // listed.
    out.put<int32_t>(static_cast<int32_t>(tokens->size()));
    for (const auto& token : *tokens) {
        // The length in bytes comes first and no terminator follows, so a piece may hold any
        // bytes.
        out.put<int32_t>(static_cast<int32_t>(token.size()));
        out.bytes(token.data(), token.size());
    }

    for (const auto& t : plan)
        if (auto written = parakeet::write_tensor(out, *weights, t, precision); !written)
            return R::failure(written.error());
    // Write errors in the stream surface here, as the calls above do not look at its state.
    if (auto committed = out.commit(); !committed) return R::failure(committed.error());
    // The tensor count is the plan's, in which a summed pair of biases counts once. vocab_size
    // leaves out the blank and so equals the token count.
    return Converted{static_cast<int>(plan.size()), static_cast<int>(tokens->size()), h->vocab,
                     h->mel_bands};
}

}  // namespace quedra::convert
