/*
 * Keeps at most one loaded model in a slot and lends it out, with its one recognition state,
 * through leases. One mutex guards the slot, its user count and the mark of whose state is lent;
 * loading, making states and freeing models happen outside it. Each slot has its own generation
 * number, so a late lease of a replaced model cannot disturb the new slot. A lease's end returns
 * the state first and the user count last, and a background thread frees the model once its period
 * is over.
 */
#include "engine/model_cache.hpp"

#include <exception>
#include <filesystem>

#include "whisper/bench_switches.hpp"

namespace quedra::engine {

using whisper::without_speedup;

ModelCache::Lease::Lease(ModelCache* cache, std::uint64_t generation, std::shared_ptr<Model> model,
                         std::unique_ptr<State> state, bool warm)
    : cache_(cache),
      generation_(generation),
      model_(std::move(model)),
      state_(std::move(state)),
      warm_(warm) {}

// The source's cache pointer is emptied, so its destructor gives nothing back; otherwise one
// recognition would lower the user count twice.
ModelCache::Lease::Lease(Lease&& other) noexcept
    : cache_(std::exchange(other.cache_, nullptr)),
      generation_(other.generation_),
      model_(std::move(other.model_)),
      state_(std::move(other.state_)),
      warm_(other.warm_) {}

ModelCache::Lease::~Lease() {
    // The state, when the cache does not keep it, and then the context go
    // first: when the cache let go of the model meanwhile, they are freed
    // here, before the cache is told. A preload's lease has no state.
    if (cache_ && state_) state_ = cache_->keep_state(generation_, std::move(state_));
    state_.reset();
    model_.reset();
    if (cache_) cache_->give_back(generation_);
}

// The reaper thread is the last member declared, so the mutex, slot and flags it reads exist
// before it starts.
ModelCache::ModelCache(Clock clock) : clock_(std::move(clock)), reaper_([this] { reap(); }) {}

ModelCache::~ModelCache() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    reaper_.join();
}

Result<ModelCache::Lease> ModelCache::acquire(const std::string& path, Engine engine) {
    return take(path, engine, false);
}

Status ModelCache::preload(const std::string& path, Engine engine) {
    // The lease ends when this method returns, which lowers the user count and starts the waiting
    // period from the end of the load.
    auto lease = take(path, engine, true);
    if (!lease) return failed_status(lease.error());
    return ok_status();
}

Result<ModelCache::Lease> ModelCache::take(const std::string& path, Engine engine,
                                           bool preloading) {
    using R = Result<Lease>;
    // Two error codes, because a call that succeeds clears its code and would hide the other's
    // failure.
    std::error_code size_error;
    std::error_code time_error;
    const auto size = std::filesystem::file_size(path, size_error);
    const auto mtime = std::filesystem::last_write_time(path, time_error);
    if (size_error || time_error) return R::failure("model file not found: " + path);
    const Stamp stamp{size, mtime.time_since_epoch().count()};

    std::optional<Slot> old;  // freed after the lock is let go
    std::optional<std::promise<Loaded>> loading;
    std::shared_future<Loaded> loaded;
    std::uint64_t generation = 0;
    bool warm = false;
    {
        std::lock_guard lock(mutex_);
        if (!slot_ || slot_->path != path || slot_->engine != engine || slot_->stamp != stamp) {
            old = std::exchange(slot_, std::nullopt);
            loading.emplace();
            slot_ = Slot{path,  engine,   stamp,  loading->get_future().share(), ++generations_, 0,
                         false, clock_(), nullptr};
            ++loads_;
        }
        Slot& slot = *slot_;
        // Counted before the load starts, so neither the reaper nor release_unused takes the slot
        // while it loads.
        slot.users += 1;
        slot.awaiting_use = preloading;
        loaded = slot.loaded;
        generation = slot.generation;
        warm = !loading && loaded.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Dropped before the load begins, so the old and the new model are in memory together only
    // while something else still uses the old one.
    old.reset();
    changed_.notify_all();

    if (loading) {
        // Whoever joined this load waits on the promise: it is kept on every path.
        // The model's first state is made with it, so that the first
        // recognition after a preload finds it ready.
        try {
            auto model = load(path, engine);
            auto state = model ? (*model)->make_state()
                               : Result<std::unique_ptr<State>>::failure(model.error());
            if (state) {
                {
                    std::lock_guard lock(mutex_);
                    states_ += 1;
                    // The spare is in place before the promise is kept, so those who joined the
                    // load find it instead of making another. If the slot was replaced meanwhile,
                    // this state is dropped.
                    if (slot_ && slot_->generation == generation) slot_->spare = std::move(*state);
                }
                loading->set_value(std::shared_ptr<Model>(std::move(*model)));
            } else {
                loading->set_value(Loaded::failure(state.error()));
            }
        } catch (const std::exception& e) {
            loading->set_value(Loaded::failure("failed to load model " + path + ": " + e.what()));
        }
    }
    const Loaded& result = loaded.get();
    if (!result) {
        std::lock_guard lock(mutex_);
        // Every user of the failed load comes here: the first clears the slot and the rest find it
        // gone or replaced, so no count has to be given back.
        if (slot_ && slot_->generation == generation) slot_.reset();
        return R::failure(result.error());
    }
    // From here the slot counts this user: a failure gives it back.
    if (preloading) return Lease(this, generation, *result, nullptr, warm);
    auto state = lend_state(generation, **result);
    if (!state) {
        give_back(generation);
        return R::failure(state.error());
    }
    return Lease(this, generation, *result, std::move(*state), warm);
}

Result<std::unique_ptr<State>> ModelCache::lend_state(std::uint64_t generation, Model& model) {
    bool kept = false;  // the model's own state, counted as lent
    {
        std::unique_lock lock(mutex_);
        // A replaced or released slot also ends the wait: the state lent from it will not be kept
        // as a spare, so there is nothing to wait for.
        changed_.wait(lock, [&] {
            return !slot_ || slot_->generation != generation || state_lent_to_ != generation;
        });
        if (slot_ && slot_->generation == generation) {
            state_lent_to_ = generation;
            if (slot_->spare) return std::move(slot_->spare);
            kept = true;
        }
    }
    // Made unlocked: it allocates the whole window's buffers.
    auto state = model.make_state();
    {
        std::lock_guard lock(mutex_);
        if (state) {
            states_ += 1;
        } else if (kept && state_lent_to_ == generation) {
            // Cleared only if the mark is still this generation's, since a newer slot may have
            // claimed it while the state was being made. Left set, it would keep this generation's
            // waiters waiting.
            state_lent_to_ = 0;
        }
    }
    if (!state) changed_.notify_all();
    return state;
}

std::unique_ptr<State> ModelCache::keep_state(std::uint64_t generation,
                                              std::unique_ptr<State> state) {
    {
        std::lock_guard lock(mutex_);
        if (state_lent_to_ == generation) state_lent_to_ = 0;
        // Without the kept state (a benchmark's switch) every lease makes its own.
        if (!without_speedup("state") && state && slot_ && slot_->generation == generation &&
            !slot_->spare) {
            // The move leaves `state` null, which tells the lease that it was kept; otherwise the
            // lease gets it back and frees it unlocked.
            slot_->spare = std::move(state);
        }
    }
    changed_.notify_all();
    return state;
}

void ModelCache::give_back(std::uint64_t generation) {
    std::optional<Slot> freed;
    {
        std::lock_guard lock(mutex_);
        if (!slot_ || slot_->generation != generation) return;
        slot_->users -= 1;
        slot_->last_used = clock_();
        // With a period of 0 the deadline is last_used itself, so a recognition ending at t frees
        // the model here; after a preload nobody used, it is due at t + 60 s.
        freed = take_if_due_locked();
    }
    changed_.notify_all();
}

void ModelCache::set_keep(KeepModel keep) {
    std::optional<Slot> freed;
    {
        std::lock_guard lock(mutex_);
        if (keep == keep_) return;
        keep_ = keep;
        if (slot_ && slot_->users == 0) freed = std::exchange(slot_, std::nullopt);
    }
    changed_.notify_all();
}

KeepModel ModelCache::keep() const {
    std::lock_guard lock(mutex_);
    return keep_;
}

void ModelCache::release_other_than(const std::string& path) {
    std::optional<Slot> freed;
    {
        std::lock_guard lock(mutex_);
        // Users are not checked: running leases share the model and keep it alive, and their
        // give_back then finds no slot of their generation and changes nothing.
        if (slot_ && slot_->path != path) freed = std::exchange(slot_, std::nullopt);
    }
    changed_.notify_all();
}

bool ModelCache::release_unused(const std::string& path) {
    std::optional<Slot> freed;
    {
        std::lock_guard lock(mutex_);
        if (!slot_ || slot_->path != path) return true;
        if (slot_->users > 0) return false;
        freed = std::exchange(slot_, std::nullopt);
    }
    changed_.notify_all();
    return true;
}

void ModelCache::collect() {
    std::optional<Slot> freed;
    {
        std::lock_guard lock(mutex_);
        freed = take_if_due_locked();
    }
}

std::optional<std::string> ModelCache::held_path() const {
    std::lock_guard lock(mutex_);
    if (!slot_) return std::nullopt;
    return slot_->path;
}

int ModelCache::load_count() const {
    std::lock_guard lock(mutex_);
    return loads_;
}

int ModelCache::state_count() const {
    std::lock_guard lock(mutex_);
    return states_;
}

std::optional<std::chrono::steady_clock::time_point> ModelCache::deadline_locked() const {
    if (!slot_ || slot_->users > 0) return std::nullopt;
    if (slot_->awaiting_use) {
        if (keep_.forever) return std::nullopt;
        // The longer of the two counts: a period of 0 gives 60 s, one of 5 minutes stays 5
        // minutes.
        return slot_->last_used +
               std::max<std::chrono::steady_clock::duration>(keep_.period, preload_wait);
    }
    if (keep_.forever) return std::nullopt;
    return slot_->last_used + keep_.period;
}

std::optional<ModelCache::Slot> ModelCache::take_if_due_locked() {
    const auto deadline = deadline_locked();
    if (!deadline || clock_() < *deadline) return std::nullopt;
    return std::exchange(slot_, std::nullopt);
}

void ModelCache::reap() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto deadline = deadline_locked();
        if (!deadline) {
            // With no deadline it sleeps until notified, so whatever creates or moves a deadline
            // has to notify changed_.
            changed_.wait(lock);
        } else {
            changed_.wait_for(lock, *deadline - clock_());
        }
        if (stopping_) break;
        // The deadline is worked out afresh, since the wait may end early or a lease may have
        // taken the model meanwhile.
        std::optional<Slot> freed = take_if_due_locked();
        if (freed) {
            // Unlocked so that other callers need not wait while the model is freed. A
            // notification sent meanwhile is missed, but the loop reads stopping_ and the deadline
            // again before it waits.
            lock.unlock();
            freed.reset();
            lock.lock();
        }
    }
}

ModelCache& held_models() {
    static auto* cache = new ModelCache();
    return *cache;
}

}  // namespace quedra::engine
