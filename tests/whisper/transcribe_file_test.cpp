// whisper::transcribe_file on the tests' fixture models
// (real weights cannot be downloaded here: the fixtures are shaped to say a
// known text whatever the audio) and on whisper.cpp's own speech sample.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/model_file.hpp"
#include "fixtures/wav_file.hpp"
#include "support/fixture_models.hpp"
#include "whisper/transcribe_file.hpp"

namespace fs = std::filesystem;
using quedra::fixtures::write_wav;
using quedra::whisper::transcribe_file;

namespace {

using quedra::fixtures::hola_mundo;
using quedra::fixtures::silent;
using quedra::fixtures::three_segments;
using quedra::fixtures::write_cut_short;
const std::string jfk = QUEDRA_JFK_WAV;

// Returns a path and creates only the folder, so a name nobody writes to stays missing, which the
// failure rows rely on. The process id keeps test programs running at the same time out of each
// other's files.
std::string scratch_file(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("quedra-tf-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return (dir / name).string();
}

// The tone is written on the first call and its path reused afterwards, so the tests in one
// process share a single two-second file and must not change it.
std::string tone_wav() {
    static const std::string path = [] {
        const std::string p = scratch_file("tone.wav");
        write_wav(p, {.seconds = 2.0});
        return p;
    }();
    return path;
}

}  // namespace

TEST(TranscribeFile, FixtureTextsWithSegmentJoining) {
    struct Row {
        const char* name;
        std::string model;
        std::string audio;
        std::optional<std::string> language;
        std::string text;
    };
    // The padded language values show that spaces around a code do no harm on the whole path, not
    // just in recognition_language. The last row shows that a take without segments is a success
    // with empty text, not an error.
    const Row rows[] = {
        {"speech sample, detected language", hola_mundo, jfk, std::nullopt, "hola mundo"},
        // Segments "Hola", " " and "mundo.": the empty one still adds its space.
        {"three segments", three_segments, tone_wav(), " es ", "Hola  mundo."},
        {"no segment at all", silent, tone_wav(), "  auto ", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto text = transcribe_file(row.model, row.audio, row.language);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, row.text);
    }
}

TEST(TranscribeFile, InitialPromptReachesRecognition) {
    // The fixture says " hola Quedra" when six prompt tokens move the start.
    const auto text = transcribe_file(hola_mundo, tone_wav(), "es", {.initial_prompt = " Quedra "});
    ASSERT_TRUE(text) << text.error();
    // Without the prompt this model says "hola mundo", so the second word proves that the prompt
    // arrived. The space that the fixture puts first is trimmed from the result.
    EXPECT_EQ(*text, "hola Quedra");
}

TEST(TranscribeFile, TranslateTaskReachesRecognition) {
    // The fixture answers the translate task with another first word.
    const struct {
        const char* name;
        quedra::whisper::Extras extras;
        std::string text;
    } rows[] = {
        {"transcribe", {}, "hola mundo"},
        {"translate", {.initial_prompt = "", .translate = true}, "hello mundo"},
    };
    // Model, audio and language are the same for both rows, so a changed first word can come only
    // from the translate flag.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto text = transcribe_file(hola_mundo, tone_wav(), "es", row.extras);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, row.text);
    }
}

TEST(TranscribeFile, Failures) {
    const std::string garbage = scratch_file("cut.bin");
    // A shortened copy of a working model. The expected message gives its size as 76915770 bytes,
    // while the named tensor would end at 77962511, which is 1046741 bytes too far.
    write_cut_short(hola_mundo, garbage);
    const std::string stereo = scratch_file("stereo.wav");
    write_wav(stereo, {.channels = 2});
    const std::string header_only = scratch_file("header-only.wav");
    // A WAV with a header and no samples passes the file checks, so its error has to come from the
    // inference itself.
    write_wav(header_only, {.seconds = 0});
    const std::string missing = scratch_file("missing.wav");

    struct Row {
        const char* name;
        std::string model;
        std::string audio;
        std::string error;
    };
    // Rows with two possible faults fix the order of the checks. The stereo row also has the cut
    // model, so getting the channel message proves that the audio is checked first. The cut model
    // is then paired with good audio to reach its own error.
    const Row rows[] = {
        {"model missing", scratch_file("missing.bin"), tone_wav(),
         "model file not found: " + scratch_file("missing.bin")},
        {"audio missing", hola_mundo, missing, "audio file not found: " + missing},
        {"stereo before the model is loaded", garbage, stereo,
         "expected mono WAV, got 2 channels (path: " + stereo + ")"},
        {"model cut short, refused before whisper.cpp loads it", garbage, tone_wav(),
         "modelo no válido " + garbage +
             ": el tensor «decoder.blocks.3.mlp.2.weight» acaba en "
             "el byte 77962511, pasado el final del fichero (76915770 bytes)"},
        {"no samples", hola_mundo, header_only,
         "whisper inference failed: Input sample buffer was empty."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto text = transcribe_file(row.model, row.audio, std::nullopt);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), row.error);
    }
}

TEST(RecognitionSettings, Language) {
    struct Row {
        std::optional<std::string> given;
        const char* code;
    };
    // Absent, empty and blank values all mean detection. Other values are trimmed of spaces, tabs
    // and newlines, so "\ten\n" gives "en".
    const Row rows[] = {
        {std::nullopt, "auto"}, {"", "auto"}, {"   ", "auto"}, {"auto", "auto"},
        {"  auto ", "auto"},    {"es", "es"}, {" es ", "es"},  {"\ten\n", "en"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given.value_or("(absent)"));
        EXPECT_EQ(quedra::whisper::recognition_language(row.given), row.code);
    }
}

TEST(RecognitionSettings, ExactlyTheListedChanges) {
    // Taken from the linked library, so the comparisons below follow its defaults when they
    // change. Settings that recognition depends on are also checked against fixed values.
    const auto defaults = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    // The parameter struct holds plain char pointers and owns no text, so these strings are named
    // variables that outlive the checks, not temporaries.
    const std::string language = "es", prompt;
    const auto params = quedra::whisper::recognition_params(language, prompt, false);
    EXPECT_EQ(params.strategy, WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(params.greedy.best_of, 1);
    EXPECT_EQ(params.audio_ctx, 0);
    EXPECT_FALSE(params.single_segment);
    EXPECT_FALSE(params.print_special);
    EXPECT_FALSE(params.print_progress);
    EXPECT_FALSE(params.print_realtime);
    EXPECT_FALSE(params.print_timestamps);
    EXPECT_FALSE(params.translate);
    EXPECT_STREQ(params.language, "es");
    // An empty prompt becomes a null pointer, not a pointer to an empty string.
    EXPECT_EQ(params.initial_prompt, nullptr);
    // Library defaults stay: threads, no earlier text as context, blank
    // suppression, temperature fallback, no voice-activity filter.
    EXPECT_EQ(params.n_threads, defaults.n_threads);
    EXPECT_EQ(params.no_context, defaults.no_context);
    EXPECT_TRUE(params.no_context);
    EXPECT_TRUE(params.suppress_blank);
    EXPECT_EQ(params.temperature_inc, defaults.temperature_inc);
    EXPECT_FALSE(params.vad);
    EXPECT_EQ(params.offset_ms, 0);
    EXPECT_EQ(params.duration_ms, 0);

    const std::string vocabulary = "Quedra, whisper";
    const auto extended = quedra::whisper::recognition_params(language, vocabulary, true);
    EXPECT_TRUE(extended.translate);
    EXPECT_STREQ(extended.initial_prompt, "Quedra, whisper");

    // A fitted window holds the whole take: one segment, one window.
    const auto fitted = quedra::whisper::recognition_params(language, prompt, false, 512);
    EXPECT_EQ(fitted.audio_ctx, 512);
    EXPECT_TRUE(fitted.single_segment);
    EXPECT_EQ(fitted.temperature_inc, defaults.temperature_inc);
}

// A frame is 320 samples. The take's frames plus 30 are rounded up to a multiple of 256, with 512
// as the least. 9.66 s is 483 frames, and 513 rounds up to 768. 25.02 s is 1251 frames, and 1281
// would round up to 1536, past the whole window of 1500, so the answer is 0.
TEST(RecognitionWindow, FittedToTheTakeInStepsOf256Frames) {
    const struct {
        double seconds;
        int frames;  // 0: the whole window
    } rows[] = {
        {0.5, 512},  {3.0, 512},  {9.5, 512},   {9.64, 512},  // 482 + 30 frames fit exactly
        {9.66, 768}, {10.5, 768}, {14.76, 768}, {20.0, 1280}, {25.0, 1280},
        {25.02, 0},  {29.0, 0},   {31.0, 0},    {600.0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        const auto samples = static_cast<std::size_t>(row.seconds * 16000);
        const int frames = quedra::whisper::fitted_audio_ctx(samples, 1500);
        EXPECT_EQ(frames, row.frames);
        // Zero stands for the whole window, so the step and margin rules apply only to fitted
        // sizes. At 9.64 s the margin is met exactly: 512 * 320 is 163840, which is 154240 samples
        // plus 9600.
        if (frames > 0) {
            EXPECT_EQ(frames % 256, 0);
            EXPECT_GE(frames * 320, static_cast<int>(samples) + 30 * 320) << "margin under 0.6 s";
        }
    }
    // A model with a smaller whole window: the fitted one never reaches it.
    EXPECT_EQ(quedra::whisper::fitted_audio_ctx(16000, 512), 0);
}

TEST(RecognitionWindow, ABrokenLookingResultIsRecognisedAgainWithTheWholeWindow) {
    using quedra::whisper::DecodeTrace;
    // One pass out of six and 12 tokens against a limit of 220 give no cause for suspicion, so
    // rows that use this trace are decided by their text alone.
    const DecodeTrace calm{.passes = 1, .longest = 12, .passes_possible = 6, .token_limit = 220};
    const struct {
        const char* name;
        // The rows fill this by position, in the field order used for calm. Six passes of six
        // possible, or 220 tokens at a limit of 220, are enough to call a result broken. The fifth
        // value, left out in most rows, turns the answer between 980 and 1000.
        DecodeTrace trace;
        std::string text;
        bool broken;
    } rows[] = {
        {"one pass, ended", calm, "Hola Marta, te escribo por lo de mañana.", false},
        {"two fallbacks", {2, 30, 6, 220}, "Hola Marta.", false},
        {"every temperature tried", {6, 30, 6, 220}, "Hola Marta.", true},
        {"a pass reached the token limit", {1, 220, 6, 220}, "Hola", true},
        {"a phrase three times", calm, "Nos vemos mañana. Nos vemos mañana. Nos vemos mañana.",
         true},
        {"case and punctuation aside", calm, "gracias a todos, Gracias a todos GRACIAS A TODOS",
         true},
        {"a long word three times", calm, "adiós buenísimo buenísimo buenísimo", true},
        {"a short word three times is speech", calm, "no, no, no, eso no", false},
        {"a short phrase twice is speech", calm, "muy bien muy bien, sigamos", false},
        {"a long phrase twice", calm, "Je te rends les meurs. Je te rends les meurs.", true},
        {"a second of speech after the text's end",
         {1, 30, 6, 220, 1000},
         "Quand tu arrives à la gare,",
         true},
        {"less after it (a breath, the last syllable)",
         {1, 30, 6, 220, 980},
         "Quand tu arrives à la gare, sors par l'entrée principale.",
         false},
        {"three times but not in a row", calm, "hasta luego, hola, hasta luego, hola, hasta luego",
         false},
        {"empty", calm, "", false},
    };
    // The repetition rows mark the limits from both sides: a long phrase is broken at two in a
    // row, a shorter one at three, while a very short word may come three times. Repeats with
    // other words between them do not count.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(quedra::whisper::looks_broken(row.trace, row.text), row.broken);
    }

    // What the recognition does with it: one more run with the whole window
    // (0), whose text is delivered; a whole-window result stands as it is.
    using R = quedra::Result<std::string>;
    const struct {
        const char* name;
        int fitted;
        std::string fitted_text;
        // The windows expected to be asked for, in order, so an extra run or a missing one fails
        // even when the text is right.
        std::vector<int> windows;
        std::string text;
    } runs[] = {
        {"fitted, sound", 512, "hola mundo", {512}, "hola mundo"},
        {"fitted, looping", 512, "hola mundo. hola mundo. hola mundo.", {512, 0}, "whole window"},
        {"already whole, looping",
         0,
         "hola mundo. hola mundo. hola mundo.",
         {0},
         "hola mundo. hola mundo. hola mundo."},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        std::vector<int> windows;
        // This stands in for the decoder. It always reports a calm trace, so only the text can
        // cause another run. In the looping row, window 512 returns the repeated phrase, which
        // looks broken, and the call with 0 then returns "whole window". With nothing fitted, the
        // looping text comes back at once and must be accepted.
        const auto text =
            quedra::whisper::recognise_with_guard(run.fitted, [&](int audio_ctx, DecodeTrace& t) {
                windows.push_back(audio_ctx);
                t = calm;
                return R(audio_ctx > 0 || run.fitted == 0 ? run.fitted_text : "whole window");
            });
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, run.text);
        EXPECT_EQ(windows, run.windows);
    }
    // A failure is answered as it is: the window did not cause it.
    int calls = 0;
    // The fitted window of 512 leaves room for a second run, so a count of one shows that an error
    // is passed on without a retry.
    const auto failed = quedra::whisper::recognise_with_guard(512, [&](int, DecodeTrace&) {
        ++calls;
        return R::failure("whisper inference failed: x");
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(calls, 1);
}

TEST(RecognitionSettings, ModelLoadsOnTheCpuOnly) {
    const auto params = quedra::whisper::model_params();
    EXPECT_FALSE(params.use_gpu);
    EXPECT_TRUE(params.flash_attn);
    EXPECT_EQ(params.gpu_device, 0);
    EXPECT_FALSE(params.dtw_token_timestamps);
    // Compared with the library's own value, to show that a setting this program does not choose
    // is left as the library gives it.
    EXPECT_EQ(params.dtw_mem_size, whisper_context_default_params().dtw_mem_size);
}

// A known code gets its own sentence. Codes without one, such as -7, get the generic sentence with
// the number added, so the cause can still be looked up.
TEST(WhisperErrors, Descriptions) {
    EXPECT_EQ(quedra::whisper::describe_whisper_error(-1),
              "Failed to calculate the spectrogram for some reason.");
    EXPECT_EQ(quedra::whisper::describe_whisper_error(-7),
              "Generic whisper error. Varies depending on the function. Error code: -7");
}

// The model's tokens are bytes: a segment can end inside a character, and a
// pass can write bytes that are no UTF-8 at all (the real tiny model did on
// a French take with the vocabulary prompt); the text survives either way.
TEST(JoinSegmentTexts, SegmentsJoinIntoValidText) {
    // Bytes C3 and A1 together are "á". Checking each segment alone would drop both halves, and a
    // joining space between them would split the character, so neither may happen. In the French
    // row each E9 is dropped, but the "t" after it stays.
    struct Case {
        const char* name;
        std::vector<std::string_view> segments;
        std::string text;
    } cases[] = {
        {"one space between trimmed segments", {" Hola,", " ¿qué tal? ", ""}, "Hola, ¿qué tal?"},
        {"a character split across segments", {" Ser\xC3", "\xA1 mañana."}, "Será mañana."},
        {"bytes that are no UTF-8 are dropped", {" l'\xE9t\xE9 dernier"}, "l't dernier"},
        {"a lone continuation byte is dropped", {" d\x80\x80", " accord"}, "d accord"},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quedra::whisper::join_segment_texts(c.segments), c.text) << c.name;
}

// Only the tiny architecture reads whole windows and whole takes: the suites'
// compact fixture keeps the speed-ups, the fixture with tiny's real
// architecture does not.
TEST(RecognitionWindow, TheTinyArchitectureKeepsTheWholeWindow) {
    const struct {
        std::string model;
        bool whole;
    } rows[] = {{hola_mundo, false}, {QUEDRA_FIXTURE_DIR "/bench/ggml-tiny-hola-mundo.bin", true}};
    for (const auto& row : rows) {
        // The result owns the model and the check only borrows its pointer. Each model is released
        // at the end of its round, before the next one is loaded.
        auto ctx = quedra::whisper::load_model(row.model);
        ASSERT_TRUE(ctx) << ctx.error();
        EXPECT_EQ(quedra::whisper::keeps_whole_window(ctx->get()), row.whole) << row.model;
    }
}
