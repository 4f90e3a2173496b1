/*
 * Checks that a ggml model file is built the way its engine expects, without loading the weights.
 * A reader goes through the file once and in order with a Cursor: magic, hyper-parameters, mel
 * filters, vocabulary, and tensors up to the last byte. The hyper-parameters are held to their
 * ranges first, because the list of expected tensors, with shapes and types, is computed from
 * them; read_tensors() then compares the file with that list. The weights are skipped by their
 * computed size, so their values are not looked at. The first problem ends the reading and comes
 * back as the text shown to the user.
 */
#include "model_manager/model_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "sys/fd.hpp"

namespace quedra::model_manager {

namespace fs = std::filesystem;

namespace {

// ggml's type_traits, by type number (block 0: a type ggml removed).
constexpr std::array<GgmlType, ggml_type_count> ggml_types{{
    {"f32", 1, 4},        {"f16", 1, 2},       {"q4_0", 32, 18},     {"q4_1", 32, 20},
    {"", 0, 0},           {"", 0, 0},          {"q5_0", 32, 22},     {"q5_1", 32, 24},
    {"q8_0", 32, 34},     {"q8_1", 32, 36},    {"q2_K", 256, 84},    {"q3_K", 256, 110},
    {"q4_K", 256, 144},   {"q5_K", 256, 176},  {"q6_K", 256, 210},   {"q8_K", 256, 292},
    {"iq2_xxs", 256, 66}, {"iq2_xs", 256, 74}, {"iq3_xxs", 256, 98}, {"iq1_s", 256, 50},
    {"iq4_nl", 32, 18},   {"iq3_s", 256, 110}, {"iq2_s", 256, 82},   {"iq4_xs", 256, 136},
    {"i8", 1, 1},         {"i16", 1, 2},       {"i32", 1, 4},        {"i64", 1, 8},
    {"f64", 1, 8},        {"iq1_m", 256, 56},  {"bf16", 1, 2},       {"", 0, 0},
    {"", 0, 0},           {"", 0, 0},          {"tq1_0", 256, 54},   {"tq2_0", 256, 66},
    {"", 0, 0},           {"", 0, 0},          {"", 0, 0},           {"mxfp4", 32, 17},
    {"nvfp4", 64, 36},    {"q1_0", 128, 18},
}};

// Positions in the table above, which is indexed by ggml's type number.
constexpr int type_f32 = 0;
constexpr int type_f16 = 1;
constexpr int type_i32 = 26;

// ggml_ftype_to_ggml_type: the header's file type (modulo the quantization
// version factor 1000) to the weight matrices' type. Any other value makes
// ggml assert.
std::optional<int> weight_type_of(std::int32_t ftype) {
    // A negative number would keep its sign through the % below, so it is refused at the start.
    if (ftype < 0) return std::nullopt;
    static const std::map<int, int> types{
        {0, 0},   {1, 1},   {24, 30}, {2, 2},   {3, 3},   {27, 41}, {8, 6},   {9, 7},   {7, 8},
        {25, 39}, {26, 40}, {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {15, 16}, {16, 17},
        {17, 18}, {18, 19}, {23, 29}, {19, 20}, {22, 23}, {20, 21}, {21, 22},
    };
    // The version factor drops out with the remainder: 2007 gives 7, which maps to type 8, q8_0.
    const auto found = types.find(ftype % 1000);
    if (found == types.end()) return std::nullopt;
    return found->second;
}

// Compared as a little-endian number, so the file begins with the bytes 6c 6d 67 67.
constexpr std::uint32_t model_file_magic = 0x67676d6c;
// Every Whisper model has attention heads of 64 dimensions.
constexpr std::int32_t head_width = 64;
// The mel filters cover 1 + 400 / 2 frequencies.
constexpr std::int32_t mel_frequencies = 201;

using Shape = std::array<std::int64_t, 4>;

// A tensor the file must contain. ne[0] is the length of a row, and unused dimensions are 1, so
// two shapes can be compared directly whatever number of dimensions the file declares.
struct Expected {
    std::string name;
    Shape ne;
    int type;
};

// The tensors whisper_model_load creates for these hyper-parameters, with
// their shapes and types.
std::vector<Expected> expected_tensors(const ModelHeader& h, int wtype) {
    // A quantized file does not quantize its convolutions: with wtype 8 (q8_0) they are f16. They
    // are f32 only when the whole file is.
    const int vtype = wtype == type_f32 ? type_f32 : type_f16;  // the convolutions'
    // One width serves encoder and decoder, because header_problem() has already refused a file
    // where the two differ.
    const std::int64_t s = h.n_audio_state;
    std::vector<Expected> all;
    // The order of the calls matters for one thing alone: which missing tensor read_tensors()
    // names first.
    auto add = [&](std::string name, Shape ne, int type) {
        all.push_back({std::move(name), ne, type});
    };
    auto vector = [&](const std::string& name, std::int64_t n) {
        add(name, {n, 1, 1, 1}, type_f32);
    };
    // Matrices take the file's weight type, while vectors such as biases and norms stay f32 in
    // every file.
    auto matrix = [&](const std::string& name, std::int64_t a, std::int64_t b) {
        add(name, {a, b, 1, 1}, wtype);
    };
    // Nine tensors: the key matrix has no bias, unlike query, value and out.
    auto attention = [&](const std::string& p) {
        vector(p + "_ln.weight", s);
        vector(p + "_ln.bias", s);
        matrix(p + ".query.weight", s, s);
        vector(p + ".query.bias", s);
        matrix(p + ".key.weight", s, s);
        matrix(p + ".value.weight", s, s);
        vector(p + ".value.bias", s);
        matrix(p + ".out.weight", s, s);
        vector(p + ".out.bias", s);
    };
    // Six tensors; the hidden layer is four times the width, so s = 384 gives matrices of 384 ×
    // 1536 and 1536 × 384.
    auto mlp = [&](const std::string& p) {
        vector(p + "mlp_ln.weight", s);
        vector(p + "mlp_ln.bias", s);
        matrix(p + "mlp.0.weight", s, 4 * s);
        vector(p + "mlp.0.bias", 4 * s);
        matrix(p + "mlp.2.weight", 4 * s, s);
        vector(p + "mlp.2.bias", s);
    };

    add("encoder.positional_embedding", {s, h.n_audio_ctx, 1, 1}, type_f32);
    add("encoder.conv1.weight", {3, h.n_mels, s, 1}, vtype);
    add("encoder.conv1.bias", {1, s, 1, 1}, type_f32);
    add("encoder.conv2.weight", {3, s, s, 1}, vtype);
    add("encoder.conv2.bias", {1, s, 1, 1}, type_f32);
    vector("encoder.ln_post.weight", s);
    vector("encoder.ln_post.bias", s);
    for (int i = 0; i < h.n_audio_layer; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i) + ".";
        mlp(p);
        attention(p + "attn");
    }
    add("decoder.positional_embedding", {s, h.n_text_ctx, 1, 1}, type_f32);
    matrix("decoder.token_embedding.weight", s, h.n_vocab);
    vector("decoder.ln.weight", s);
    vector("decoder.ln.bias", s);
    // A decoder block has a second attention, over the encoder's output: 6 + 9 + 9 = 24 tensors,
    // against 15 in an encoder block. With 4 layers on each side the list holds 7 + 4 × 15 + 4 + 4
    // × 24 = 167.
    for (int i = 0; i < h.n_text_layer; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i) + ".";
        mlp(p);
        attention(p + "attn");
        attention(p + "cross_attn");
    }
    return all;
}

std::string shape_text(const Shape& ne, int dims) {
    std::string text = "[";
    for (int i = 0; i < dims; ++i) text += (i ? ", " : "") + std::to_string(ne[i]);
    return text + "]";
}

// Drops the trailing ones but keeps at least one dimension: {384, 1, 1, 1} is shown with 1 and {1,
// 384, 1, 1} with 2.
int dims_of(const Shape& ne) {
    int dims = 4;
    while (dims > 1 && ne[dims - 1] == 1) --dims;
    return dims;
}

// Falls back to the number for a type that has no entry in the table.
std::string type_name(int type) {
    const auto info = ggml_type_info(type);
    return info ? std::string(info->name) : std::to_string(type);
}

// Sequential reads through one buffer; nothing is allocated by a length the
// file declares.
class Cursor {
  public:
    // size limits what may be consumed and need not be the real size of the file: has_header_of()
    // passes the length of a header.
    Cursor(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    std::uint64_t offset() const { return offset_; }
    // Cannot wrap around, because read() and skip() compare with it before they advance, so
    // offset_ never passes size_.
    std::uint64_t remaining() const { return size_ - offset_; }

    // False (and nothing consumed) when the file ends first, or on a read error.
    bool read(void* out, std::size_t n) {
        // Checked before any copying, so a length taken from a damaged file is refused here
        // instead of running past the end.
        if (n > remaining()) return false;
        auto* to = static_cast<unsigned char*>(out);
        while (n > 0) {
            // The buffer is refilled only once it is used up, so a value that straddles two fills
            // is copied in two pieces. fill() also fails when the file has become shorter than
            // size_.
            if (begin_ == end_ && !fill()) return false;
            const std::size_t take = std::min(n, end_ - begin_);
            std::memcpy(to, buffer_.data() + begin_, take);
            begin_ += take;
            to += take;
            n -= take;
            offset_ += take;
        }
        return true;
    }

    template <typename T>
    bool get(T& value) {
        // Goes through bytes and memcpy because values in the file follow names of any length and
        // need not be aligned.
        unsigned char bytes[sizeof(T)];
        if (!read(bytes, sizeof bytes)) return false;
        // The files are little-endian, as the machines we run on.
        std::memcpy(&value, bytes, sizeof value);
        return true;
    }

    bool skip(std::uint64_t n) {
        if (n > remaining()) return false;
        const std::uint64_t buffered = end_ - begin_;
        // Inside the buffer a skip just moves begin_. Beyond it the buffer is dropped and the next
        // fill starts at the target: at offset 500 with 10 bytes buffered, skipping 1000 sets
        // file_at_ to 1500. The weights are passed over this way without being read as a whole.
        if (n <= buffered) {
            begin_ += n;
        } else {
            begin_ = end_ = 0;
            file_at_ = offset_ + n;
        }
        offset_ += n;
        return true;
    }

  private:
    bool fill() {
        for (;;) {
            // pread takes its position from file_at_ and leaves the descriptor's own offset alone.
            // An interrupted call is repeated; an error and the end of the file both answer false.
            const ssize_t got =
                ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(file_at_));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
            file_at_ += static_cast<std::uint64_t>(got);
            return true;
        }
    }

    int fd_;
    std::uint64_t size_;
    // At any time file_at_ - (end_ - begin_) equals offset_: what has been read from the file,
    // less what still waits in the buffer. Code that changes one of them has to keep this true.
    std::uint64_t offset_ = 0;   // of the next byte handed out
    std::uint64_t file_at_ = 0;  // of the next byte to read into the buffer
    std::array<unsigned char, 1 << 16> buffer_{};
    std::size_t begin_ = 0, end_ = 0;
};

using LayoutResult = Result<ModelLayout>;

LayoutResult refuse(std::string reason) {
    return LayoutResult::failure(std::move(reason));
}

// A hyper-parameter's accepted values, inclusive.
template <typename Header>
struct Range {
    // The name for the message and the member to check stand side by side, so one loop serves the
    // headers of both engines.
    const char* field;
    std::int32_t Header::*member;
    std::int32_t min;
    std::int32_t max;
};

// The first hyper-parameter outside its range, as the refusal says it.
template <typename Header, std::size_t N>
std::optional<std::string> out_of_range(const Header& h,
                                        const std::array<Range<Header>, N>& ranges) {
    for (const auto& r : ranges) {
        // Reads the field through the member pointer. Both limits are accepted values.
        const std::int32_t v = h.*r.member;
        if (v < r.min || v > r.max) {
            return "el hiperparámetro " + std::string(r.field) + " vale " + std::to_string(v) +
                   ", fuera de su rango (" + std::to_string(r.min) + " a " + std::to_string(r.max) +
                   ")";
        }
    }
    return std::nullopt;
}

// Where a file ends too soon, as the refusal says it.
std::string cut_short(const std::string& where, std::uint64_t size) {
    return "el fichero acaba a mitad de " + where + " (" + std::to_string(size) + " bytes)";
}

// The ranges of the published models' values (n_vocab: English-only,
// multilingual, and large-v3 with one more language), wide enough for
// fine-tuned and distilled models of the same architecture.
constexpr std::array<Range<ModelHeader>, 8> ranges{{
    {"n_vocab", &ModelHeader::n_vocab, 51864, 51866},
    {"n_audio_ctx", &ModelHeader::n_audio_ctx, 1, 1500},
    {"n_audio_state", &ModelHeader::n_audio_state, head_width, 4096},
    {"n_audio_layer", &ModelHeader::n_audio_layer, 0, 64},
    {"n_text_ctx", &ModelHeader::n_text_ctx, 64, 448},
    {"n_text_state", &ModelHeader::n_text_state, head_width, 4096},
    {"n_text_layer", &ModelHeader::n_text_layer, 1, 64},
    {"n_mels", &ModelHeader::n_mels, 80, 128},
}};

// Everything computed later from the header relies on these checks: that the divisions come out
// even, that sizes are positive and that their products stay small.
std::optional<std::string> header_problem(const ModelHeader& h) {
    if (auto problem = out_of_range(h, ranges)) return problem;
    // The table can express only an interval, so the values between 80 and 128 are refused here.
    if (h.n_mels != 80 && h.n_mels != 128)
        return "el hiperparámetro n_mels vale " + std::to_string(h.n_mels) + " (80 o 128)";
    if (h.n_audio_state != h.n_text_state) {
        return "la anchura del codificador (" + std::to_string(h.n_audio_state) +
               ") y la del decodificador (" + std::to_string(h.n_text_state) + ") difieren";
    }
    const std::pair<const char*, std::int32_t> heads[] = {{"n_audio_head", h.n_audio_head},
                                                          {"n_text_head", h.n_text_head}};
    for (const auto& [field, n] : heads) {
        // n <= 0 is tested first because it guards the two divisions. A width of 384 with 6 heads
        // gives 64 and passes; with 8 heads it gives 48 and is refused.
        if (n <= 0 || h.n_audio_state % n != 0 || h.n_audio_state / n != head_width) {
            return "el hiperparámetro " + std::string(field) + " vale " + std::to_string(n) +
                   ": la anchura " + std::to_string(h.n_audio_state) +
                   " no queda en cabezas de atención de 64";
        }
    }
    return std::nullopt;
}

// Walks the tensors from the cursor to the end of the file: each of
// `expected` once, with its shape and type, and nothing else. Counts them
// in `layout`; answers what is wrong.
// How the two libraries read tensors differently.
struct TensorRules {
    // whisper.cpp wants at least one dimension; the parakeet library also
    // reads a scalar (no dimension), as its converter writes a batch norm's
    // counter.
    int fewest_dims;
    // The parakeet library reads the bytes of the type it expects, whatever
    // type the file names, when their sizes agree (its converter names the
    // counter f32 where it expects i32).
    bool same_size_type_passes;
};

// A tensor is stored as three int32 (number of dimensions, name length, type), then its
// dimensions, its name and its data, one after the other without padding. One wrong size would
// therefore misplace whatever follows, so each tensor is checked in full before its data is
// skipped.
std::optional<std::string> read_tensors(Cursor& in, std::uint64_t size,
                                        const std::vector<Expected>& expected, TensorRules rules,
                                        ModelLayout& layout) {
    const int fewest_dims = rules.fewest_dims;
    const auto cut_at = [&](const std::string& where) { return cut_short(where, size); };
    // Maps a name to its position in expected, because the file may hold the tensors in any order;
    // seen uses the same positions.
    std::map<std::string, std::size_t, std::less<>> index;
    for (std::size_t i = 0; i < expected.size(); ++i) index.emplace(expected[i].name, i);
    std::vector<bool> seen(expected.size(), false);

    // Ends only exactly at the end of the file. A few stray bytes after the last tensor are taken
    // for another header and reported as cut short.
    for (int n = 1; in.remaining() > 0; ++n) {
        const std::string which = "el tensor nº " + std::to_string(n);
        std::int32_t n_dims = 0, length = 0, ttype = 0;
        if (!in.get(n_dims) || !in.get(length) || !in.get(ttype))
            return cut_at("la cabecera del tensor nº " + std::to_string(n));
        if (n_dims < fewest_dims || n_dims > 4)
            return which + " declara " + std::to_string(n_dims) + " dimensiones (de " +
                   std::to_string(fewest_dims) + " a 4)";
        // Bounds the string allocated for the name below, whatever length the file declares.
        if (length < 1 || length > 256)
            return which + " declara un nombre de " + std::to_string(length) + " bytes";
        // Also refuses the types ggml has removed, whose block is 0, so the divisions by
        // info->block below are sound.
        const auto info = ggml_type_info(ttype);
        if (!info) return which + " es de un tipo desconocido (" + std::to_string(ttype) + ")";
        // Dimensions the file does not give remain 1; a scalar is thus compared as {1, 1, 1, 1}.
        Shape ne{1, 1, 1, 1};
        for (int d = 0; d < n_dims; ++d) {
            std::int32_t v = 0;
            if (!in.get(v)) return cut_at("la cabecera del tensor nº " + std::to_string(n));
            ne[d] = v;
        }
        std::string name(static_cast<std::size_t>(length), '\0');
        if (!in.read(name.data(), name.size()))
            return cut_at("la cabecera del tensor nº " + std::to_string(n));

        const auto found = index.find(name);
        if (found == index.end()) return "tensor desconocido «" + name + "»";
        const Expected& want = expected[found->second];
        if (seen[found->second]) return "el tensor «" + name + "» está dos veces";
        seen[found->second] = true;
        // From here on the dimensions are those computed from the checked header. Negative or huge
        // values from the file go no further than this comparison, which keeps the size
        // calculation below from overflowing.
        if (ne != want.ne) {
            return "el tensor «" + name + "» tiene forma " + shape_text(ne, n_dims) +
                   " y el modelo espera " + shape_text(want.ne, dims_of(want.ne));
        }
        const auto wanted = ggml_type_info(want.type);
        // f32 and i32 agree (blocks of 1 value, 4 bytes), so either may stand for the other; f32
        // and f16 do not. With the flag off, the type has to be the expected one.
        const bool same_size = rules.same_size_type_passes && wanted &&
                               wanted->block == info->block && wanted->bytes == info->bytes;
        if (ttype != want.type && !same_size) {
            return "el tensor «" + name + "» es de tipo " + type_name(ttype) +
                   " y el modelo espera " + type_name(want.type);
        }
        // A row has to fill whole blocks, or the division below would round down and the skip
        // would end inside the tensor.
        if (ne[0] % info->block != 0) {
            return "el tensor «" + name + "» tiene filas de " + std::to_string(ne[0]) +
                   " valores, que no forman bloques de " + std::to_string(info->block) + " (" +
                   std::string(info->name) + ")";
        }
        // Blocks per row, times bytes per block, times rows. A q8_0 matrix of 384 × 1536 has 384 /
        // 32 = 12 blocks of 34 bytes, 408 a row and 626688 in all.
        const std::uint64_t bytes =
            std::uint64_t(ne[0] / info->block) * info->bytes * std::uint64_t(ne[1] * ne[2] * ne[3]);
        // A refused skip does not move the cursor, so offset() + bytes is where the tensor would
        // have ended.
        if (!in.skip(bytes)) {
            return "el tensor «" + name + "» acaba en el byte " +
                   std::to_string(in.offset() + bytes) + ", pasado el final del fichero (" +
                   std::to_string(size) + " bytes)";
        }
        // Repeated and unknown names have returned already, so n is also the number of different
        // expected tensors found; the count of missing ones below depends on that.
        layout.tensors = n;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!seen[i]) {
            return "faltan " + std::to_string(expected.size() - layout.tensors) + " de los " +
                   std::to_string(expected.size()) + " tensores del modelo (el primero, «" +
                   expected[i].name + "»)";
        }
    }
    return std::nullopt;
}

template <typename Header>
bool read_fields(Cursor& in, Header& h, std::initializer_list<std::int32_t Header::*> fields) {
    // Reads in the order of the list, which has to be the order of the fields in the file; nothing
    // in the file names them.
    for (auto field : fields) {
        if (!in.get(h.*field)) return false;
    }
    return true;
}

bool read_parakeet_header(Cursor& in, ParakeetHeader& h) {
    using P = ParakeetHeader;
    // Fifteen int32, the longer of the two headers; has_header_of() counts on that number for its
    // limit.
    return read_fields(in, h,
                       {&P::n_vocab, &P::n_audio_ctx, &P::n_audio_state, &P::n_audio_head,
                        &P::n_audio_layer, &P::n_mels, &P::ftype, &P::n_fft, &P::subsampling_factor,
                        &P::n_subsampling_channels, &P::n_conv_kernel, &P::n_pred_dim,
                        &P::n_pred_layers, &P::n_tdt_durations, &P::n_max_tokens});
}

bool read_whisper_header(Cursor& in, ModelHeader& h) {
    using M = ModelHeader;
    return read_fields(in, h,
                       {&M::n_vocab, &M::n_audio_ctx, &M::n_audio_state, &M::n_audio_head,
                        &M::n_audio_layer, &M::n_text_ctx, &M::n_text_state, &M::n_text_head,
                        &M::n_text_layer, &M::n_mels, &M::ftype});
}

LayoutResult read_layout(Cursor& in, std::uint64_t size) {
    const auto cut = [&](const std::string& where) { return refuse(cut_short(where, size)); };
    std::uint32_t magic = 0;
    if (!in.get(magic)) return cut("la marca inicial");
    if (magic != model_file_magic) return refuse("no empieza por la marca de los modelos ggml");

    ModelLayout layout;
    ModelHeader& h = layout.header;
    if (!read_whisper_header(in, h)) return cut("la cabecera");
    // Has to precede expected_tensors(), whose loops and list grow with the layer counts in the
    // header.
    if (auto problem = header_problem(h)) return refuse(*problem);
    const auto wtype = weight_type_of(h.ftype);
    if (!wtype) return refuse("tipo de pesos desconocido (ftype " + std::to_string(h.ftype) + ")");
    layout.weight_type = *wtype;

    std::int32_t n_mel = 0, n_fft = 0;
    if (!in.get(n_mel) || !in.get(n_fft)) return cut("los filtros mel");
    // The filters repeat their dimensions in the file, and these must agree with the header before
    // they are used to skip the table.
    if (n_mel != h.n_mels || n_fft != mel_frequencies) {
        return refuse("los filtros mel son de " + std::to_string(n_mel) + " × " +
                      std::to_string(n_fft) + " y el modelo espera " + std::to_string(h.n_mels) +
                      " × " + std::to_string(mel_frequencies));
    }
    // One f32 per filter and frequency: 80 × 201 × 4 = 64320 bytes.
    if (!in.skip(std::uint64_t(n_mel) * std::uint64_t(n_fft) * 4)) return cut("los filtros mel");

    std::int32_t tokens = 0;
    if (!in.get(tokens)) return cut("el vocabulario");
    // Fewer tokens than n_vocab are accepted, even none at this point, though the search for the
    // space token below then refuses the file.
    if (tokens < 0 || tokens > h.n_vocab) {
        return refuse("el vocabulario declara " + std::to_string(tokens) +
                      " tokens y el modelo admite de 0 a " + std::to_string(h.n_vocab));
    }
    layout.vocabulary = tokens;
    bool has_space = false;
    for (std::int32_t i = 0; i < tokens; ++i) {
        std::uint32_t length = 0;
        if (!in.get(length)) return cut("el vocabulario");
        // Checked here for a message with the token's number; after it, the read and the skip
        // below stay within the file's declared size.
        if (length > in.remaining()) {
            return refuse("el token nº " + std::to_string(i) + " mide " + std::to_string(length) +
                          " bytes y pasa del final del fichero (" + std::to_string(size) +
                          " bytes)");
        }
        // Only one-byte tokens are read, since the single space is the one being looked for; the
        // text of the others is passed over.
        if (length == 1) {
            char byte = 0;
            in.read(&byte, 1);
            has_space = has_space || byte == ' ';
        } else {
            in.skip(length);
        }
    }
    // whisper.cpp looks the token up by name while recognising.
    if (!has_space) return refuse("al vocabulario le falta el token \" \"");

    if (auto problem = read_tensors(in, size, expected_tensors(h, *wtype), {1, false}, layout))
        return refuse(*problem);
    // Filled in last, once nothing has been refused. Reaching this point means that the tensors
    // end exactly at size.
    layout.size = size;
    return layout;
}

// The tensors parakeet_model_load creates for these hyper-parameters.
std::vector<Expected> expected_parakeet_tensors(const ParakeetHeader& h, int wtype) {
    const std::int64_t s = h.n_audio_state;
    const std::int64_t c = h.n_subsampling_channels;
    const std::int64_t d = h.n_pred_dim;
    // Every type weight_type_of() can return has an entry in the table, so the optional is never
    // empty here.
    const int block = ggml_type_info(wtype)->block;
    // The prediction and joint networks stay f32 where their width does not
    // fill the weight type's blocks.
    const int ptype = block > 1 && d % block != 0 ? type_f32 : wtype;
    std::vector<Expected> all;
    auto add = [&](std::string name, Shape ne, int type) {
        all.push_back({std::move(name), ne, type});
    };
    auto vector = [&](const std::string& name, std::int64_t n) {
        add(name, {n, 1, 1, 1}, type_f32);
    };
    const std::string pre = "encoder.pre_encode.";
    // After subsampling, the mel bands and the channels are laid out as one row: 128 / 8 = 16
    // bands of 256 channels make 4096 values.
    add(pre + "out.weight", {(h.n_mels / h.subsampling_factor) * c, s, 1, 1}, wtype);
    vector(pre + "out.bias", s);
    // These are 3 × 3 kernels with one input channel each; 3 and 6 below are 1 × 1 and mix all the
    // channels. All of them stay f32, whatever the weight type.
    for (const char* conv : {"0", "2", "5"}) {
        add(pre + "conv." + conv + ".weight", {3, 3, 1, c}, type_f32);
        add(pre + "conv." + conv + ".bias", {1, 1, c, 1}, type_f32);
    }
    for (const char* conv : {"3", "6"}) {
        add(pre + "conv." + conv + ".weight", {1, 1, c, c}, type_f32);
        add(pre + "conv." + conv + ".bias", {1, 1, c, 1}, type_f32);
    }
    for (int i = 0; i < h.n_audio_layer; ++i) {
        const std::string p = "encoder.layers." + std::to_string(i) + ".";
        for (const char* norm : {"norm_feed_forward1", "norm_conv", "norm_self_att",
                                 "norm_feed_forward2", "norm_out"}) {
            vector(p + norm + ".weight", s);
            vector(p + norm + ".bias", s);
        }
        for (const char* ff : {"feed_forward1", "feed_forward2"}) {
            add(p + ff + ".linear1.weight", {s, 4 * s, 1, 1}, wtype);
            add(p + ff + ".linear2.weight", {4 * s, s, 1, 1}, wtype);
        }
        add(p + "conv.pointwise_conv1.weight", {s, 2 * s, 1, 1}, wtype);
        add(p + "conv.depthwise_conv.weight", {h.n_conv_kernel, s, 1, 1}, type_f32);
        for (const char* bn : {"weight", "bias", "running_mean", "running_var"})
            vector(p + "conv.batch_norm." + bn, s);
        // The scalar that TensorRules makes room for: i32 is expected here, and the file may
        // declare it f32 with no dimensions.
        add(p + "conv.batch_norm.num_batches_tracked", {1, 1, 1, 1}, type_i32);
        add(p + "conv.pointwise_conv2.weight", {s, s, 1, 1}, wtype);
        // The width divides evenly among the heads because parakeet_header_problem() requires it:
        // 1024 in 8 heads gives 128 × 8.
        for (const char* bias : {"pos_bias_u", "pos_bias_v"})
            add(p + "self_attn." + bias, {s / h.n_audio_head, h.n_audio_head, 1, 1}, type_f32);
        for (const char* linear : {"linear_q", "linear_k", "linear_v", "linear_out", "linear_pos"})
            add(p + "self_attn." + linear + ".weight", {s, s, 1, 1}, wtype);
    }
    // One row more than the vocabulary has tokens: 8192 gives 8193.
    add("decoder.prediction.embed.weight", {d, h.n_vocab + 1, 1, 1}, ptype);
    for (int i = 0; i < h.n_pred_layers; ++i) {
        const std::string p = "decoder.prediction.dec_rnn.lstm.";
        const std::string l = std::to_string(i);
        // An LSTM keeps its four gates in one matrix, hence 4 × d rows. There is a single bias
        // vector per layer in this format, bias_h.
        add(p + "weight_ih_l" + l, {d, 4 * d, 1, 1}, ptype);
        add(p + "weight_hh_l" + l, {d, 4 * d, 1, 1}, ptype);
        vector(p + "bias_h_l" + l, 4 * d);
    }
    // One output per token, one per duration and one more: 8192 + 5 + 1 = 8198.
    const std::int64_t joint_out = h.n_vocab + h.n_tdt_durations + 1;
    add("joint.pred.weight", {d, d, 1, 1}, ptype);
    vector("joint.pred.bias", d);
    add("joint.enc.weight", {s, d, 1, 1}, wtype);
    vector("joint.enc.bias", d);
    add("joint.joint_net.2.weight", {d, joint_out, 1, 1}, ptype);
    vector("joint.joint_net.2.bias", joint_out);
    return all;
}

// Wide around the published model's values (8192 tokens, 5000 frames, width
// 1024 in 8 heads, 24 layers, 128 mels, a 512-point FFT, 256 channels, a
// kernel of 9, a 640-wide two-layer prediction network, 5 durations, 10
// tokens a frame). The subsampling is three convolutions of stride 2: 8.
constexpr std::array<Range<ParakeetHeader>, 14> parakeet_ranges{{
    {"n_vocab", &ParakeetHeader::n_vocab, 1, 65536},
    {"n_audio_ctx", &ParakeetHeader::n_audio_ctx, 1, 100000},
    {"n_audio_state", &ParakeetHeader::n_audio_state, 1, 4096},
    {"n_audio_head", &ParakeetHeader::n_audio_head, 1, 64},
    {"n_audio_layer", &ParakeetHeader::n_audio_layer, 1, 64},
    {"n_mels", &ParakeetHeader::n_mels, 8, 256},
    {"n_fft", &ParakeetHeader::n_fft, 2, 4096},
    {"subsampling_factor", &ParakeetHeader::subsampling_factor, 8, 8},
    {"n_subsampling_channels", &ParakeetHeader::n_subsampling_channels, 1, 1024},
    {"n_conv_kernel", &ParakeetHeader::n_conv_kernel, 1, 63},
    {"n_pred_dim", &ParakeetHeader::n_pred_dim, 1, 4096},
    {"n_pred_layers", &ParakeetHeader::n_pred_layers, 1, 8},
    {"n_tdt_durations", &ParakeetHeader::n_tdt_durations, 1, 64},
    {"n_max_tokens", &ParakeetHeader::n_max_tokens, 1, 1000},
}};

std::optional<std::string> parakeet_header_problem(const ParakeetHeader& h) {
    // Comes first because the two checks below divide by fields that the ranges hold at 1 or more.
    if (auto problem = out_of_range(h, parakeet_ranges)) return problem;
    if (h.n_audio_state % h.n_audio_head != 0) {
        return "la anchura " + std::to_string(h.n_audio_state) + " no se reparte en " +
               std::to_string(h.n_audio_head) + " cabezas de atención";
    }
    // Without this, the width of pre_encode.out.weight would be computed from a rounded-down
    // number of bands.
    if (h.n_mels % h.subsampling_factor != 0) {
        return "los " + std::to_string(h.n_mels) +
               " filtros mel no se reparten en el submuestreo de " +
               std::to_string(h.subsampling_factor);
    }
    return std::nullopt;
}

LayoutResult read_parakeet_layout(Cursor& in, std::uint64_t size) {
    const auto cut = [&](const std::string& where) { return refuse(cut_short(where, size)); };
    std::uint32_t magic = 0;
    if (!in.get(magic)) return cut("la marca inicial");
    if (magic != model_file_magic) return refuse("no empieza por la marca de los modelos ggml");

    ModelLayout layout;
    // Tells callers which of the two headers in the layout has been filled.
    layout.engine = Engine::parakeet;
    ParakeetHeader& h = layout.parakeet;
    if (!read_parakeet_header(in, h)) return cut("la cabecera");
    if (auto problem = parakeet_header_problem(h)) return refuse(*problem);
    const auto wtype = weight_type_of(h.ftype);
    if (!wtype) return refuse("tipo de pesos desconocido (ftype " + std::to_string(h.ftype) + ")");
    layout.weight_type = *wtype;

    std::int32_t n_mel = 0, n_fb = 0;
    if (!in.get(n_mel) || !in.get(n_fb)) return cut("los filtros mel");
    // A real FFT of n points gives n / 2 + 1 frequencies: 512 gives 257. Whisper's count is fixed
    // instead, because its header has no n_fft.
    if (n_mel != h.n_mels || n_fb != h.n_fft / 2 + 1) {
        return refuse("los filtros mel son de " + std::to_string(n_mel) + " × " +
                      std::to_string(n_fb) + " y el modelo espera " + std::to_string(h.n_mels) +
                      " × " + std::to_string(h.n_fft / 2 + 1));
    }
    if (!in.skip(std::uint64_t(n_mel) * std::uint64_t(n_fb) * 4)) return cut("los filtros mel");
    std::int32_t window = 0;
    if (!in.get(window)) return cut("la ventana");
    // The window gives its own length, which may be shorter than the FFT but not longer or empty.
    if (window < 1 || window > h.n_fft) {
        return refuse("la ventana declara " + std::to_string(window) + " muestras y la FFT tiene " +
                      std::to_string(h.n_fft));
    }
    if (!in.skip(std::uint64_t(window) * 4)) return cut("la ventana");
    // The durations carry no count of their own in the file; their number comes from the header,
    // four bytes each.
    if (!in.skip(std::uint64_t(h.n_tdt_durations) * 4)) return cut("las duraciones");

    std::int32_t tokens = 0;
    if (!in.get(tokens)) return cut("el vocabulario");
    // Stricter than for Whisper: the vocabulary has to be complete.
    if (tokens != h.n_vocab) {
        return refuse("el vocabulario declara " + std::to_string(tokens) +
                      " tokens y el modelo tiene " + std::to_string(h.n_vocab));
    }
    layout.vocabulary = tokens;
    for (std::int32_t i = 0; i < tokens; ++i) {
        std::uint32_t length = 0;
        if (!in.get(length)) return cut("el vocabulario");
        // The skip itself refuses a length past the end, so no token's text is read, and no
        // particular token is required.
        if (!in.skip(length)) {
            return refuse("el token nº " + std::to_string(i) + " mide " + std::to_string(length) +
                          " bytes y pasa del final del fichero (" + std::to_string(size) +
                          " bytes)");
        }
    }
    // Allows scalars and types of equal size, as the rules above explain for this library.
    if (auto problem =
            read_tensors(in, size, expected_parakeet_tensors(h, *wtype), {0, true}, layout))
        return refuse(*problem);
    layout.size = size;
    return layout;
}

Result<ModelLayout> read_file(const fs::path& path,
                              LayoutResult (*reader)(Cursor&, std::uint64_t)) {
    const sys::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return refuse("no se puede abrir: " + std::string(std::strerror(errno)));
    struct stat info {};
    // Asks the open descriptor and not the path again, so the size belongs to the file that is
    // about to be read even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0)
        return refuse("no se puede leer: " + std::string(std::strerror(errno)));
    // A directory can be opened for reading too, so it has to be turned away here.
    if (!S_ISREG(info.st_mode)) return refuse("no es un fichero");
    const auto size = static_cast<std::uint64_t>(info.st_size);
    Cursor in(fd.get(), size);
    return reader(in, size);
}

// Whether the file's header is a valid one of `engine`.
bool has_header_of(const fs::path& path, Engine engine) {
    const sys::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    // Room for the magic and the longer header, 4 + 15 × 4 = 64 bytes; Whisper's takes 48 of them.
    // A shorter file makes the reads fail, which answers false.
    Cursor in(fd.get(), 4 + 15 * 4);
    std::uint32_t magic = 0;
    if (!in.get(magic) || magic != model_file_magic) return false;
    if (engine == Engine::parakeet) {
        ParakeetHeader h;
        return read_parakeet_header(in, h) && !parakeet_header_problem(h);
    }
    ModelHeader h;
    return read_whisper_header(in, h) && !header_problem(h);
}

}  // namespace

// Empty for numbers outside the table and for removed types, so callers that get a value can
// divide by its block.
std::optional<GgmlType> ggml_type_info(int type) {
    if (type < 0 || type >= ggml_type_count || ggml_types[type].block == 0) return std::nullopt;
    return ggml_types[type];
}

Result<ModelLayout> read_model_file(const fs::path& path, Engine engine) {
    // Any engine other than parakeet is read as Whisper.
    return read_file(path, engine == Engine::parakeet ? read_parakeet_layout : read_layout);
}

Status check_model_file(const fs::path& path, Engine engine) {
    const auto layout = read_model_file(path, engine);
    if (layout) return ok_status();
    const Engine other = engine == Engine::parakeet ? Engine::whisper : Engine::parakeet;
    // Both formats begin with the same magic, so the hyper-parameters have to tell them apart. The
    // wrong engine is blamed only when the header fits the other one and not this one; if it fits
    // this one, the fault lies further on and the reader's own message says more.
    const std::string reason = !has_header_of(path, engine) && has_header_of(path, other)
                                   ? "es un modelo de " + std::string(engine_name(other)) +
                                         ", no de " + std::string(engine_name(engine))
                                   : layout.error();
    return failed_status("modelo no válido " + path.string() + ": " + reason);
}

}  // namespace quedra::model_manager
