#pragma once

// The held model: one loaded model of either engine kept between
// recognitions and freed after a while without use.
//
// Only one model file is held at a time; asking for another frees the first
// (a recognition still running on it keeps it until it ends). A held context
// belongs to a file as it was when loaded: a file whose size or modification
// time changed is loaded again. A recognition state (the engine's buffers
// for one recognition, sized for the whole window) is made with the model and
// lent with it; a recognition that comes while it is lent waits until it is
// given back, so two recognitions never share one and a burst of them holds
// one state, not one each (fifty takes queued at once held 3.2 GB with tiny
// when each made its own). The state is kept with the model between
// recognitions, and freed with it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/engine.hpp"
#include "sys/result.hpp"

namespace quedra::engine {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// How long a model stays loaded after its last use.
struct KeepModel {
    std::chrono::steady_clock::duration period = std::chrono::minutes(5);
    bool forever = false;  // never freed for want of use

    bool operator==(const KeepModel&) const = default;
};

// A model loaded ahead of a transcription (while the user speaks) is kept at
// least this long waiting for it, even when models are not kept at all, so a
// take that ends in silence or is cancelled does not hold it for ever.
constexpr std::chrono::seconds preload_wait{60};

class ModelCache {
  public:
    // A model and a recognition state of it, in use by one recognition;
    // the cache counts it until the lease is destroyed, and keeps the state
    // for the next one. Movable, not copyable.
    class Lease {
      public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        ~Lease();
        Model& model() const { return *model_; }
        // Whether the model was loaded already when it was asked for (held,
        // or preloaded and done): no load was waited for.
        bool warm() const { return warm_; }
        // Recognises on the lease's state (Model::recognise).
        Result<std::string> recognise(const std::vector<float>& samples,
                                      const Request& request) const {
            return model_->recognise(*state_, samples, request);
        }

      private:
        friend class ModelCache;
        Lease(ModelCache* cache, std::uint64_t generation, std::shared_ptr<Model> model,
              std::unique_ptr<State> state, bool warm);
        ModelCache* cache_;
        std::uint64_t generation_;
        std::shared_ptr<Model> model_;
        std::unique_ptr<State> state_;
        bool warm_;
    };

    // `clock` tells the time the periods are measured with; tests pass one
    // they move by hand and call collect(). A thread frees models whose time
    // has come on the steady clock.
    explicit ModelCache(Clock clock = std::chrono::steady_clock::now);
    ~ModelCache();  // stops that thread; a context still leased lives on with its lease
    ModelCache(const ModelCache&) = delete;
    ModelCache& operator=(const ModelCache&) = delete;

    // The model of `engine` in the file at `path`: the held one, the one
    // being loaded (waiting for that load), or a new load (engine::load),
    // with the model's recognition state (waiting while another lease has
    // it). Fails with "model file not found: {path}" or the load's error; a
    // failed load is not kept. Blocks for the load and the state: run it on
    // a worker for blocking work, and never while holding another lease of
    // the same model.
    Result<Lease> acquire(const std::string& path, Engine engine = Engine::whisper);

    // Loads the model file at `path` so that the next acquire finds it, and
    // keeps it for at least preload_wait when no transcription comes.
    // Blocks for the load, never for the state.
    Status preload(const std::string& path, Engine engine = Engine::whisper);

    // A new period frees the held model at once when it differs from the
    // current one.
    void set_keep(KeepModel keep);
    KeepModel keep() const;

    // Frees the held model unless it is the file at `path` (the user chose
    // another model).
    void release_other_than(const std::string& path);

    // Frees the model of the file at `path` when it is held and no
    // recognition or load uses it (its file is about to go); false while
    // one does, and the model stays.
    bool release_unused(const std::string& path);

    // Frees the held model when its period has passed since its last use and
    // no recognition holds it.
    void collect();

    // The file whose model is held or being loaded, if any.
    std::optional<std::string> held_path() const;
    // How many loads this cache started (a joined load counts once).
    int load_count() const;
    // How many recognition states it made.
    int state_count() const;

  private:
    struct Stamp {
        std::uintmax_t size = 0;
        std::int64_t mtime = 0;
        bool operator==(const Stamp&) const = default;
    };
    using Loaded = Result<std::shared_ptr<Model>>;
    struct Slot {
        std::string path;
        Engine engine;
        Stamp stamp;
        std::shared_future<Loaded> loaded;
        std::uint64_t generation = 0;  // tells a lease of this slot from one of an older
        int users = 0;
        bool awaiting_use = false;  // preloaded, no transcription since
        std::chrono::steady_clock::time_point last_used;
        std::unique_ptr<State> spare;  // kept between recognitions; last, so freed before the model
    };

    Result<Lease> take(const std::string& path, Engine engine, bool preloading);
    // The state for a lease of `generation`, once no other lease has it: the
    // spare one, or a new one when there is none (or the model was let go
    // meanwhile: that one is the lease's own).
    Result<std::unique_ptr<State>> lend_state(std::uint64_t generation, Model& model);
    // Takes `generation`'s state back and keeps it as the model's spare when
    // it has none; answers it back when not kept.
    std::unique_ptr<State> keep_state(std::uint64_t generation, std::unique_ptr<State> state);
    void give_back(std::uint64_t generation);
    // The moment the held model is to be freed, if any; needs mutex_.
    std::optional<std::chrono::steady_clock::time_point> deadline_locked() const;
    // Moves the slot out when due; needs mutex_. Freed by the caller unlocked.
    std::optional<Slot> take_if_due_locked();
    void reap();

    Clock clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Slot> slot_;
    KeepModel keep_;
    int loads_ = 0;
    int states_ = 0;
    std::uint64_t generations_ = 0;
    std::uint64_t state_lent_to_ = 0;  // the generation whose state a lease has; 0: none
    bool stopping_ = false;
    std::thread reaper_;
};

// The process's one cache. Never destroyed: quitting does not wait for a
// load in progress or free a held model.
ModelCache& held_models();

}  // namespace quedra::engine
