// The dispatcher's table: one row per command, in the order of the interface.
// Handlers only translate: decode the arguments in order, stop when one
// failed, call the owning module, encode its answer.
#include "app/commands.hpp"

#include "app/autostart.hpp"
#include "app/key_sources.hpp"
#include "app/notify.hpp"
#include "app/save_text.hpp"
#include "app/shell/local_storage.hpp"
#include "app/shell/window.hpp"
#include "app/written_folders.hpp"
#include "audio/device_list.hpp"
#include "audio/recorder.hpp"
#include "audio/recording_file.hpp"
#include "delivery/clipboard.hpp"
#include "delivery/desktop_clipboard.hpp"
#include "delivery/paste_at_cursor.hpp"
#include "delivery/type_text_typewriter.hpp"
#include "history/history.hpp"
#include "model_manager/model_manager.hpp"
#include "ptt/key_names.hpp"
#include "sys/events.hpp"
#include "system_check/system_check.hpp"
#include "transcribe/external.hpp"
#include "transcribe/held_model.hpp"
#include "transcribe/live_recognition.hpp"
#include "transcribe/models.hpp"
#include "transcribe/transcribe_local.hpp"
#include "tray/tray.hpp"
#include "updater/updater.hpp"

namespace quedra::app {

namespace {

// A history call on the history file, answered in the page's form.
template <typename F>
Answer history_answer(F fn) {
    // fn receives the history file and returns the listing that results. Commands that change the
    // history therefore answer in the same form as history_list, and the page needs no second call
    // to refresh.
    auto listing = history::with_history_file(fn);
    if (!listing) return Answer::error(listing.error());
    return Answer::of(history::listing_json(*listing));
}

// The page's "Atajo de pegado": absent, or a name this version does not
// know, chooses by the focused application.
delivery::PasteChord paste_chord(const std::optional<std::string>& name) {
    if (!name) return delivery::PasteChord::automatic;
    return delivery::paste_chord_from_name(*name).value_or(delivery::PasteChord::automatic);
}

const Command table[] = {
    {"notify", Runs::command_pool,
     [](Args& a, Context&) {
         auto title = a.text("title");
         auto body = a.text("body");
         auto expire = a.optional_count("expireMs");
         if (a.failed()) return Answer{};
         notify(title, body, expire);
         // Null says only that the call was made; nothing here reports whether a notification was
         // shown.
         return Answer::null();
     }},
    {"set_tray_state", Runs::window_thread,
     [](Args& a, Context&) {
         auto state = a.text("state");
         if (a.failed()) return Answer{};
         return answer_from(tray::set_tray_state(state));
     }},
    // The tray's labels and tooltip in the page's interface language.
    {"set_tray_texts", Runs::window_thread,
     [](Args& a, Context&) {
         // The four texts are gathered before the tray is touched, so one missing label leaves the
         // former set in place instead of mixing two languages.
         tray::TrayTexts texts;
         texts.show = a.text("show");
         texts.hide = a.text("hide");
         texts.quit = a.text("quit");
         texts.tooltip = a.text("tooltip");
         if (a.failed()) return Answer{};
         return answer_from(tray::set_tray_texts(texts));
     }},
    {"start_recording", Runs::command_pool,
     [](Args& a, Context&) {
         // The length is required and the shared recorder is not passed, unlike in
         // start_recording_continuous, which works with stop_recording through c.state->recorder.
         auto seconds = a.count("seconds");
         auto device = a.optional_text("device");
         if (a.failed()) return Answer{};
         return answer_from(audio::start_recording(seconds, device));
     }},
    // With a model, the take is also recognised in parts while it is
    // recorded, with the settings its transcription will have.
    {"start_recording_continuous", Runs::command_pool,
     [](Args& a, Context& c) {
         auto device = a.optional_text("device");
         auto model = a.optional_text("model");
         auto language = a.optional_text("language");
         auto initial_prompt = a.optional_text("initialPrompt");
         auto task = a.optional_text("task");
         auto window = a.optional_text("window");
         if (a.failed()) return Answer{};
         // The recorder lives in the shared state because the take outlasts this command:
         // stop_recording ends it in a later call.
         auto path = audio::start_recording_continuous(c.state->recorder, device);
         // Recognition needs the path of a take that has really started, so it comes second and is
         // skipped when recording failed or no model was named. Its outcome does not alter the
         // answer, which is the recording's path or error. The last option is null because this
         // call has no use for the detected language; transcribe_local passes a string in that
         // place.
         if (path && model) {
             transcribe::recognise_while_recording(*path, *model, language,
                                                   {initial_prompt, task, window, nullptr});
         }
         return answer_from(path);
     }},
    // withCutShort: {path, cutShort}, cutShort null for a whole take, else
    // {recordedSeconds, heldSeconds, error}; else the path alone.
    {"stop_recording", Runs::command_pool,
     [](Args& a, Context& c) {
         auto with_cut_short = a.optional_flag("withCutShort");
         if (a.failed()) return Answer{};
         auto stopped = audio::stop_recording(c.state->recorder);
         if (!stopped) return Answer::error(stopped.error());
         if (!with_cut_short.value_or(false)) return Answer::of(stopped->path);
         nlohmann::json cut = nullptr;
         if (const auto& s = stopped->cut_short) {
             cut = {{"recordedSeconds", s->recorded_seconds},
                    {"heldSeconds", s->held_seconds},
                    {"error", s->error}};
         }
         return Answer::of({{"path", stopped->path}, {"cutShort", cut}});
     }},
    {"discard_recording", Runs::command_pool,
     [](Args& a, Context&) {
         auto path = a.text("path");
         if (a.failed()) return Answer{};
         // The parts recognised so far are dropped before the file is discarded. The test keeps a
         // path that is not a take away from live_takes(); discard_take() still receives such a
         // path and decides the answer.
         if (audio::is_take_file(path)) transcribe::live_takes().discard(path);
         return answer_from(audio::discard_take(path));
     }},
    {"list_audio_devices", Runs::command_pool,
     [](Args&, Context&) {
         auto devices = audio::list_capture_devices();
         if (!devices) return Answer::error(devices.error());
         // Created as an array explicitly: a default json value is null, and the page would then
         // get null instead of [] when there are no devices.
         auto list = nlohmann::json::array();
         for (const auto& d : *devices) {
             list.push_back({{"name", d.name}, {"description", d.description}});
         }
         return Answer::of(list);
     }},
    {"whisper_model_ready", Runs::window_thread,
     [](Args& a, Context&) {
         // This query and the next run on the window thread and answer before dispatch() returns,
         // so they must stay quick.
         auto size = a.text("size");
         if (a.failed()) return Answer{};
         return Answer::of(model_manager::is_model_ready(size));
     }},
    {"whisper_model_size", Runs::window_thread,
     [](Args& a, Context&) {
         auto size = a.text("size");
         if (a.failed()) return Answer{};
         // A model with no known size answers 0 rather than an error, so the page has to read 0 as
         // unknown.
         return Answer::of(model_manager::expected_size_bytes(size).value_or(0));
     }},
    {"transcribe_local", Runs::command_pool,
     [](Args& a, Context&) {
         auto audio_path = a.text("audioPath");
         auto model = a.optional_text("model");
         auto language = a.optional_text("language");
         auto initial_prompt = a.optional_text("initialPrompt");
         auto task = a.optional_text("task");
         auto window = a.optional_text("window");
         auto with_language = a.optional_flag("withLanguage");
         if (a.failed()) return Answer{};
         // withLanguage: {text, language}, the language recognised in
         // ("" when unknown); else the text alone.
         std::string detected;
         // detected is filled during the call, through the pointer in the options, so it is
         // meaningful only once the call has returned.
         auto text = transcribe::transcribe_local(audio_path, model, language,
                                                  {initial_prompt, task, window, &detected});
         // A failure leaves here whatever withLanguage says, so *text below is read only when
         // there is a text. An absent flag counts as false and gives the plain string.
         if (!text || !with_language.value_or(false)) return answer_from(text);
         return Answer::of({{"text", *text}, {"language", detected}});
     }},
    // The models the window manages. models_list: every catalogue model with
    // its state here; cheap (nothing is hashed).
    {"models_list", Runs::command_pool,
     [](Args&, Context&) {
         auto models = nlohmann::json::array();
         std::uint64_t total = 0;
         for (const auto& m : transcribe::list_models()) {
             nlohmann::json languages = nullptr;
             if (const auto codes = model_manager::languages_of(std::string(m.entry.name));
                 codes && !codes->empty()) {
                 languages = nlohmann::json::array();
                 for (const auto code : *codes) languages.push_back(std::string(code));
             }
             const auto optional = [](const auto& value) {
                 return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
             };
             models.push_back(
                 {{"name", m.entry.name},
                  {"engine",
                   m.entry.engine == model_manager::Engine::parakeet ? "parakeet" : "whisper"},
                  {"family", m.entry.family},
                  {"englishOnly", m.entry.english_only},
                  {"sizeBytes", m.entry.size},
                  {"languages", languages},
                  {"downloaded", m.downloaded},
                  {"fileBytes", optional(m.file_bytes)},
                  {"verified", m.verified},
                  {"checkFailed", m.check_failed},
                  {"held", m.held},
                  {"downloading", m.downloading},
                  {"secondsFor5s", optional(m.seconds_for_5s)},
                  {"estimateFor5s", optional(m.entry.estimate_for_5s)}});
             if (m.file_bytes) total += *m.file_bytes;
         }
         return Answer::of({{"models", models}, {"totalBytes", total}});
     }},
    // Downloads the model ahead of its first dictation, with the download
    // events; answers when the download ends.
    {"model_download", Runs::command_pool,
     [](Args& a, Context&) {
         auto model = a.text("model");
         if (a.failed()) return Answer{};
         return answer_from(transcribe::download_model(model));
     }},
    {"model_delete", Runs::command_pool,
     [](Args& a, Context&) {
         auto model = a.text("model");
         if (a.failed()) return Answer{};
         return answer_from(transcribe::delete_model(model));
     }},
    // The held model: loaded as a recording starts, kept as the page's
    // "Mantener el modelo en memoria" says, freed when another model is chosen.
    {"preload_model", Runs::command_pool,
     [](Args& a, Context&) {
         auto model = a.text("model");
         if (a.failed()) return Answer{};
         return Answer::of(transcribe::preload_model(engine::held_models(), model));
     }},
    {"set_model_keep", Runs::command_pool,
     [](Args& a, Context&) {
         auto keep = a.text("keep");
         auto model = a.text("model");
         if (a.failed()) return Answer{};
         return answer_from(transcribe::configure_held_model(engine::held_models(), keep, model));
     }},
    {"transcribe", Runs::command_pool,
     [](Args& a, Context&) {
         transcribe::ExternalRequest r;
         r.audio_path = a.text("audioPath");
         r.program_path = a.text("whisperBin");
         r.model_path = a.text("modelPath");
         r.language = a.optional_text("language");
         r.model = a.optional_text("model");
         r.vad = a.optional_flag("vad");
         r.task = a.optional_text("task");
         r.initial_prompt = a.optional_text("initialPrompt");
         if (a.failed()) return Answer{};
         return answer_from(transcribe::transcribe_external(r, written_folders()));
     }},
    {"copy_to_clipboard", Runs::command_pool,
     [](Args& a, Context&) {
         auto text = a.text("text");
         if (a.failed()) return Answer{};
         // The clipboard writer is handed in as a function; the delivery module reaches the
         // clipboard through what it is given here.
         return answer_from(delivery::copy_to_clipboard(text, delivery::clipboard_write_text));
     }},
    {"paste_at_cursor", Runs::command_pool,
     [](Args& a, Context&) {
         auto text = a.text("text");
         auto keep = a.optional_flag("keepInClipboard");
         // Resolved before the failed() check, which does no harm: paste_chord() has no effects
         // and turns a missing name into the automatic choice. Nothing is pasted until the check
         // has passed.
         auto chord = paste_chord(a.optional_text("pasteShortcut"));
         if (a.failed()) return Answer{};
         return answer_from(delivery::paste_at_cursor(text, keep.value_or(false),
                                                      delivery::clipboard_write_text,
                                                      delivery::clipboard_reads(), chord));
     }},
    {"type_text_typewriter", Runs::command_pool,
     [](Args& a, Context&) {
         auto text = a.text("text");
         // An absent delay is passed on as absent, leaving the pace to type_text_typewriter(),
         // whereas an absent keepInClipboard is settled here as false.
         auto delay = a.optional_count("delayMs");
         auto keep = a.optional_flag("keepInClipboard");
         auto chord = paste_chord(a.optional_text("pasteShortcut"));
         if (a.failed()) return Answer{};
         return answer_from(delivery::type_text_typewriter(text, delay, keep.value_or(false),
                                                           delivery::clipboard_write_text,
                                                           delivery::clipboard_reads(), chord));
     }},
    {"history_list", Runs::command_pool,
     [](Args&, Context&) { return history_answer(history::list_history); }},
    // With take (and error), a dictation not recognised: its take is kept
    // for a retry for as long as the entry is.
    {"history_add", Runs::command_pool,
     [](Args& a, Context&) {
         history::Entry entry;
         entry.text = a.text("text");
         entry.duration_seconds = a.count("durationSeconds");
         entry.model = a.text("model");
         entry.language = a.text("language");
         auto limit = a.count("limit");
         entry.take = a.optional_text("take").value_or("");
         entry.error = a.optional_text("error").value_or("");
         if (a.failed()) return Answer{};
         return history_answer(
             [&](const auto& file) { return history::add_to_history(file, entry, limit); });
     }},
    // A kept take retried or deleted: its entry and its file go.
    {"history_remove", Runs::command_pool,
     [](Args& a, Context&) {
         auto take = a.text("take");
         if (a.failed()) return Answer{};
         return history_answer(
             [&](const auto& file) { return history::remove_from_history(file, take); });
     }},
    {"history_set_limit", Runs::command_pool,
     [](Args& a, Context&) {
         auto limit = a.count("limit");
         if (a.failed()) return Answer{};
         return history_answer(
             [&](const auto& file) { return history::set_history_limit(file, limit); });
     }},
    {"history_clear", Runs::command_pool,
     [](Args&, Context&) { return history_answer(history::clear_history); }},
    // Why dictation could not work here, and how to fix it. The microphone's
    // level goes to the page as "system_check_level" while it is measured.
    {"system_check", Runs::command_pool,
     [](Args& a, Context& c) {
         system_check::Request r;
         r.device = a.optional_text("device");
         r.model = a.optional_text("model").value_or("small");
         r.language = a.optional_text("language").value_or("");
         r.autotype = a.optional_flag("autotype").value_or(true);
         r.copy_clipboard = a.optional_flag("copyClipboard").value_or(true);
         r.autostart_wanted = a.optional_flag("autoLaunch");
         if (a.failed()) return Answer{};
         r.autostart_present = autostart::is_enabled();
         r.key_name = ptt::linux_impl::key_code_to_name(c.state->ptt_key.get());
         r.keyboards = c.state->keyboards;
         r.key_source = key_source_name(c.state->ptt_key.source());
         r.xkb_key = ptt::linux_impl::key_code_to_xkb(c.state->ptt_key.get());
         if (const auto& portal = c.state->key_sources.portal) {
             const auto shortcut = portal->status();
             r.portal = ptt::portal_phase_name(shortcut.phase);
             r.portal_trigger = shortcut.trigger;
             r.portal_failure = shortcut.failure;
         }
         return Answer::of(system_check::run_system_check(
             r, [](double level) { sys::emit_event("system_check_level", level); }));
     }},
    {"update_ptt_key", Runs::command_pool,
     [](Args& a, Context& ctx) {
         auto key_name = a.text("keyName");
         if (a.failed()) return Answer{};
         // Answers the string arm_ptt_key() returns, not an echo of keyName. There is no error
         // form here beyond a failed argument or an exception.
         return Answer::of(arm_ptt_key(*ctx.state, key_name));
     }},
    // "Origen de la tecla": "auto", "xinput2", "evdev", "portal" or
    // "binding"; answers the source now active.
    {"set_key_source", Runs::window_thread,
     [](Args& a, Context& ctx) {
         auto source = a.text("source");
         if (a.failed()) return Answer{};
         // A refused source is answered as an error and leaves the former one active, since
         // choose_key_source() changes the state only after its checks. A request for "auto"
         // answers the concrete source, for instance "evdev".
         return answer_from(choose_key_source(*ctx.state, source));
     }},
    // The active source and the desktop shortcut's state; "key_source_changed"
    // brings the same when the portal answers.
    {"key_source_status", Runs::window_thread,
     [](Args&, Context& ctx) { return Answer::of(key_source_status(*ctx.state)); }},
    // "Cambiar atajo": the desktop shows its settings for the shortcut.
    {"configure_shortcut", Runs::command_pool,
     [](Args&, Context& ctx) { return answer_from(configure_shortcut(*ctx.state)); }},

    // Shell facilities.
    {"autostart.is_enabled", Runs::command_pool,
     [](Args&, Context&) { return Answer::of(autostart::is_enabled()); }},
    {"autostart.enable", Runs::command_pool,
     [](Args&, Context&) { return answer_from(autostart::enable()); }},
    {"autostart.disable", Runs::command_pool,
     [](Args&, Context&) { return answer_from(autostart::disable()); }},
    {"updater.check", Runs::command_pool,
     [](Args&, Context&) { return answer_from(updater::check_for_page()); }},
    {"updater.download_and_install", Runs::command_pool,
     [](Args&, Context&) { return answer_from(updater::install_found()); }},
    {"updater.package", Runs::command_pool,
     [](Args&, Context&) { return Answer::of(updater::package_for_page()); }},
    // Hides the window so that the keyboard focus goes back to the
    // application the user works in (the history's paste again).
    // An exported list saved as a new file in the downloads folder; answers its path.
    {"file.save_text", Runs::command_pool,
     [](Args& a, Context&) {
         // Both arguments must decode before the save begins, so a call without text creates no
         // file.
         auto name = a.text("name");
         auto text = a.text("text");
         if (a.failed()) return Answer{};
         return answer_from(save_text_to_downloads(name, text));
     }},
    // Whether the page's local storage is kept on disk in this run; when not,
    // why, and the stored records read without writing.
    {"storage.state", Runs::window_thread,
     [](Args&, Context&) {
         return Answer::of(shell::local_storage_json(shell::local_storage_state()));
     }},
    {"window.hide", Runs::window_thread,
     [](Args&, Context& c) {
         // Without an application there is no window to hide, and the command still answers null
         // as if it had been done.
         if (c.app != nullptr) shell::hide_main_window(c.app);
         return Answer::null();
     }},
    {"clipboard.read_text", Runs::command_pool,
     [](Args&, Context&) { return answer_from(delivery::clipboard_read_text()); }},
    {"clipboard.write_text", Runs::command_pool,
     [](Args& a, Context&) {
         auto text = a.text("text");
         if (a.failed()) return Answer{};
         return answer_from(delivery::clipboard_write_text(text));
     }},

    // Only under WebDriver: lets end-to-end tests send the page a native
    // event, the way the key listener or the model store would.
    {"automation.emit_event", Runs::command_pool,
     [](Args& a, Context& ctx) {
         // Checked before the arguments are read, and worded like dispatch()'s answer to an
         // unknown name, so outside automation the command looks as if it did not exist.
         if (!ctx.automation) return Answer::error("Command automation.emit_event not found");
         auto event = a.text("event");
         auto payload = a.optional_text("payloadJson");
         if (a.failed()) return Answer{};
         // The payload is a string that itself holds JSON. With exceptions turned off, bad input
         // gives a discarded value instead of throwing: {"a":1} is sent on as an object, {a is
         // refused below, and an absent payload becomes JSON null.
         auto value = nlohmann::json::parse(payload.value_or("null"), nullptr, false);
         if (value.is_discarded()) return Answer::error("payloadJson is not JSON");
         sys::emit_event(event, value);
         return Answer::null();
     }},
};

}  // namespace

std::span<const Command> command_table() {
    // The array has static storage, so the span stays valid while pool tasks still hold pointers
    // to its rows.
    return table;
}

}  // namespace quedra::app
