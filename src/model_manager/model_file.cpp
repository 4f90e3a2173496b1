#include "model_manager/model_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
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

constexpr int type_f32 = 0;
constexpr int type_f16 = 1;

// ggml_ftype_to_ggml_type: the header's file type (modulo the quantization
// version factor 1000) to the weight matrices' type. Any other value makes
// ggml assert.
std::optional<int> weight_type_of(std::int32_t ftype) {
    if (ftype < 0) return std::nullopt;
    static const std::map<int, int> types{
        {0, 0},   {1, 1},   {24, 30}, {2, 2},   {3, 3},   {27, 41}, {8, 6},   {9, 7},   {7, 8},
        {25, 39}, {26, 40}, {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {15, 16}, {16, 17},
        {17, 18}, {18, 19}, {23, 29}, {19, 20}, {22, 23}, {20, 21}, {21, 22},
    };
    const auto found = types.find(ftype % 1000);
    if (found == types.end()) return std::nullopt;
    return found->second;
}

constexpr std::uint32_t model_file_magic = 0x67676d6c;
// Every Whisper model has attention heads of 64 dimensions.
constexpr std::int32_t head_width = 64;
// The mel filters cover 1 + 400 / 2 frequencies.
constexpr std::int32_t mel_frequencies = 201;

using Shape = std::array<std::int64_t, 4>;

struct Expected {
    std::string name;
    Shape ne;
    int type;
};

// The tensors whisper_model_load creates for these hyper-parameters, with
// their shapes and types.
std::vector<Expected> expected_tensors(const ModelHeader& h, int wtype) {
    const int vtype = wtype == type_f32 ? type_f32 : type_f16;  // the convolutions'
    const std::int64_t s = h.n_audio_state;
    std::vector<Expected> all;
    auto add = [&](std::string name, Shape ne, int type) {
        all.push_back({std::move(name), ne, type});
    };
    auto vector = [&](const std::string& name, std::int64_t n) {
        add(name, {n, 1, 1, 1}, type_f32);
    };
    auto matrix = [&](const std::string& name, std::int64_t a, std::int64_t b) {
        add(name, {a, b, 1, 1}, wtype);
    };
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

int dims_of(const Shape& ne) {
    int dims = 4;
    while (dims > 1 && ne[dims - 1] == 1) --dims;
    return dims;
}

std::string type_name(int type) {
    const auto info = ggml_type_info(type);
    return info ? std::string(info->name) : std::to_string(type);
}

// Sequential reads through one buffer; nothing is allocated by a length the
// file declares.
class Cursor {
  public:
    Cursor(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    std::uint64_t offset() const { return offset_; }
    std::uint64_t remaining() const { return size_ - offset_; }

    // False (and nothing consumed) when the file ends first, or on a read error.
    bool read(void* out, std::size_t n) {
        if (n > remaining()) return false;
        auto* to = static_cast<unsigned char*>(out);
        while (n > 0) {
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
        unsigned char bytes[sizeof(T)];
        if (!read(bytes, sizeof bytes)) return false;
        // The files are little-endian, as the machines we run on.
        std::memcpy(&value, bytes, sizeof value);
        return true;
    }

    bool skip(std::uint64_t n) {
        if (n > remaining()) return false;
        const std::uint64_t buffered = end_ - begin_;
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
    std::uint64_t offset_ = 0;   // of the next byte handed out
    std::uint64_t file_at_ = 0;  // of the next byte to read into the buffer
    std::array<unsigned char, 1 << 16> buffer_{};
    std::size_t begin_ = 0, end_ = 0;
};

using LayoutResult = Result<ModelLayout>;

LayoutResult refuse(std::string reason) {
    return LayoutResult::failure(std::move(reason));
}

struct Range {
    const char* field;
    std::int32_t ModelHeader::*member;
    std::int32_t min;
    std::int32_t max;
};

// The ranges of the published models' values (n_vocab: English-only,
// multilingual, and large-v3 with one more language), wide enough for
// fine-tuned and distilled models of the same architecture.
constexpr std::array<Range, 8> ranges{{
    {"n_vocab", &ModelHeader::n_vocab, 51864, 51866},
    {"n_audio_ctx", &ModelHeader::n_audio_ctx, 1, 1500},
    {"n_audio_state", &ModelHeader::n_audio_state, head_width, 4096},
    {"n_audio_layer", &ModelHeader::n_audio_layer, 0, 64},
    {"n_text_ctx", &ModelHeader::n_text_ctx, 64, 448},
    {"n_text_state", &ModelHeader::n_text_state, head_width, 4096},
    {"n_text_layer", &ModelHeader::n_text_layer, 1, 64},
    {"n_mels", &ModelHeader::n_mels, 80, 128},
}};

std::optional<std::string> header_problem(const ModelHeader& h) {
    for (const auto& r : ranges) {
        const std::int32_t v = h.*r.member;
        if (v < r.min || v > r.max) {
            return "el hiperparámetro " + std::string(r.field) + " vale " + std::to_string(v) +
                   ", fuera de su rango (" + std::to_string(r.min) + " a " + std::to_string(r.max) +
                   ")";
        }
    }
    if (h.n_mels != 80 && h.n_mels != 128)
        return "el hiperparámetro n_mels vale " + std::to_string(h.n_mels) + " (80 o 128)";
    if (h.n_audio_state != h.n_text_state) {
        return "la anchura del codificador (" + std::to_string(h.n_audio_state) +
               ") y la del decodificador (" + std::to_string(h.n_text_state) + ") difieren";
    }
    const std::pair<const char*, std::int32_t> heads[] = {{"n_audio_head", h.n_audio_head},
                                                          {"n_text_head", h.n_text_head}};
    for (const auto& [field, n] : heads) {
        if (n <= 0 || h.n_audio_state % n != 0 || h.n_audio_state / n != head_width) {
            return "el hiperparámetro " + std::string(field) + " vale " + std::to_string(n) +
                   ": la anchura " + std::to_string(h.n_audio_state) +
                   " no queda en cabezas de atención de 64";
        }
    }
    return std::nullopt;
}

LayoutResult read_layout(Cursor& in, std::uint64_t size) {
    const auto cut = [&](const std::string& where) {
        return refuse("el fichero acaba a mitad de " + where + " (" + std::to_string(size) +
                      " bytes)");
    };
    std::uint32_t magic = 0;
    if (!in.get(magic)) return cut("la marca inicial");
    if (magic != model_file_magic) return refuse("no empieza por la marca de los modelos ggml");

    ModelLayout layout;
    ModelHeader& h = layout.header;
    for (std::int32_t ModelHeader::*field :
         {&ModelHeader::n_vocab, &ModelHeader::n_audio_ctx, &ModelHeader::n_audio_state,
          &ModelHeader::n_audio_head, &ModelHeader::n_audio_layer, &ModelHeader::n_text_ctx,
          &ModelHeader::n_text_state, &ModelHeader::n_text_head, &ModelHeader::n_text_layer,
          &ModelHeader::n_mels, &ModelHeader::ftype}) {
        if (!in.get(h.*field)) return cut("la cabecera");
    }
    if (auto problem = header_problem(h)) return refuse(*problem);
    const auto wtype = weight_type_of(h.ftype);
    if (!wtype) return refuse("tipo de pesos desconocido (ftype " + std::to_string(h.ftype) + ")");
    layout.weight_type = *wtype;

    std::int32_t n_mel = 0, n_fft = 0;
    if (!in.get(n_mel) || !in.get(n_fft)) return cut("los filtros mel");
    if (n_mel != h.n_mels || n_fft != mel_frequencies) {
        return refuse("los filtros mel son de " + std::to_string(n_mel) + " × " +
                      std::to_string(n_fft) + " y el modelo espera " + std::to_string(h.n_mels) +
                      " × " + std::to_string(mel_frequencies));
    }
    if (!in.skip(std::uint64_t(n_mel) * std::uint64_t(n_fft) * 4)) return cut("los filtros mel");

    std::int32_t tokens = 0;
    if (!in.get(tokens)) return cut("el vocabulario");
    if (tokens < 0 || tokens > h.n_vocab) {
        return refuse("el vocabulario declara " + std::to_string(tokens) +
                      " tokens y el modelo admite de 0 a " + std::to_string(h.n_vocab));
    }
    layout.vocabulary = tokens;
    bool has_space = false;
    for (std::int32_t i = 0; i < tokens; ++i) {
        std::uint32_t length = 0;
        if (!in.get(length)) return cut("el vocabulario");
        if (length > in.remaining()) {
            return refuse("el token nº " + std::to_string(i) + " mide " + std::to_string(length) +
                          " bytes y pasa del final del fichero (" + std::to_string(size) +
                          " bytes)");
        }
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

    const auto expected = expected_tensors(h, *wtype);
    std::map<std::string, std::size_t, std::less<>> index;
    for (std::size_t i = 0; i < expected.size(); ++i) index.emplace(expected[i].name, i);
    std::vector<bool> seen(expected.size(), false);

    for (int n = 1; in.remaining() > 0; ++n) {
        const std::string which = "el tensor nº " + std::to_string(n);
        std::int32_t n_dims = 0, length = 0, ttype = 0;
        if (!in.get(n_dims) || !in.get(length) || !in.get(ttype))
            return cut("la cabecera del tensor nº " + std::to_string(n));
        if (n_dims < 1 || n_dims > 4)
            return refuse(which + " declara " + std::to_string(n_dims) + " dimensiones (de 1 a 4)");
        if (length < 1 || length > 256)
            return refuse(which + " declara un nombre de " + std::to_string(length) + " bytes");
        const auto info = ggml_type_info(ttype);
        if (!info)
            return refuse(which + " es de un tipo desconocido (" + std::to_string(ttype) + ")");
        Shape ne{1, 1, 1, 1};
        for (int d = 0; d < n_dims; ++d) {
            std::int32_t v = 0;
            if (!in.get(v)) return cut("la cabecera del tensor nº " + std::to_string(n));
            ne[d] = v;
        }
        std::string name(static_cast<std::size_t>(length), '\0');
        if (!in.read(name.data(), name.size()))
            return cut("la cabecera del tensor nº " + std::to_string(n));

        const auto found = index.find(name);
        if (found == index.end()) return refuse("tensor desconocido «" + name + "»");
        const Expected& want = expected[found->second];
        if (seen[found->second]) return refuse("el tensor «" + name + "» está dos veces");
        seen[found->second] = true;
        if (ne != want.ne) {
            return refuse("el tensor «" + name + "» tiene forma " + shape_text(ne, n_dims) +
                          " y el modelo espera " + shape_text(want.ne, dims_of(want.ne)));
        }
        if (ttype != want.type) {
            return refuse("el tensor «" + name + "» es de tipo " + type_name(ttype) +
                          " y el modelo espera " + type_name(want.type));
        }
        if (ne[0] % info->block != 0) {
            return refuse("el tensor «" + name + "» tiene filas de " + std::to_string(ne[0]) +
                          " valores, que no forman bloques de " + std::to_string(info->block) +
                          " (" + std::string(info->name) + ")");
        }
        const std::uint64_t bytes =
            std::uint64_t(ne[0] / info->block) * info->bytes * std::uint64_t(ne[1] * ne[2] * ne[3]);
        if (!in.skip(bytes)) {
            return refuse("el tensor «" + name + "» acaba en el byte " +
                          std::to_string(in.offset() + bytes) + ", pasado el final del fichero (" +
                          std::to_string(size) + " bytes)");
        }
        layout.tensors = n;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!seen[i]) {
            return refuse("faltan " + std::to_string(expected.size() - layout.tensors) +
                          " de los " + std::to_string(expected.size()) +
                          " tensores del modelo (el primero, «" + expected[i].name + "»)");
        }
    }
    layout.size = size;
    return layout;
}

}  // namespace

std::optional<GgmlType> ggml_type_info(int type) {
    if (type < 0 || type >= ggml_type_count || ggml_types[type].block == 0) return std::nullopt;
    return ggml_types[type];
}

Result<ModelLayout> read_model_file(const fs::path& path) {
    const sys::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return refuse("no se puede abrir: " + std::string(std::strerror(errno)));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return refuse("no se puede leer: " + std::string(std::strerror(errno)));
    if (!S_ISREG(info.st_mode)) return refuse("no es un fichero");
    const auto size = static_cast<std::uint64_t>(info.st_size);
    Cursor in(fd.get(), size);
    return read_layout(in, size);
}

Status check_model_file(const fs::path& path) {
    const auto layout = read_model_file(path);
    if (!layout) return failed_status("modelo no válido " + path.string() + ": " + layout.error());
    return ok_status();
}

}  // namespace quedra::model_manager
