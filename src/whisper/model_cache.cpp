/*
 * Keeps one slot for a loaded whisper model and lends it out as leases, so several recognitions
 * share one load. acquire and preload both go through take, which joins the slot's load or starts
 * a new one. A lease that ends goes through give_back, and the thread in reap frees an idle model
 * once its deadline passes. The slot is changed under mutex_; a slot to be dropped is moved out
 * and destroyed after the lock is let go, so other callers do not wait for the freeing.
 */
#include "whisper/model_cache.hpp"

#include <exception>
#include <filesystem>

#include "whisper/transcribe_file.hpp"

namespace quedra::whisper {

ModelCache::Lease::Lease(ModelCache* cache, std::uint64_t generation,
                         std::shared_ptr<whisper_context> ctx)
    : cache_(cache), generation_(generation), ctx_(std::move(ctx)) {}

// The moved-from lease loses its cache pointer, so its destructor gives nothing back and the use
// is counted down once.
ModelCache::Lease::Lease(Lease&& other) noexcept
    : cache_(std::exchange(other.cache_, nullptr)),
      generation_(other.generation_),
      ctx_(std::move(other.ctx_)) {}

ModelCache::Lease::~Lease() {
    // The context goes first: when the cache let go of it meanwhile, it is
    // freed here, before the cache is told.
    ctx_.reset();
    if (cache_) cache_->give_back(generation_);
}

// The thread reads the mutex, the condition and the slot as soon as it starts, so reaper_ must be
// initialised after them. Declaration order decides that, not this list.
ModelCache::ModelCache(Clock clock) : clock_(std::move(clock)), reaper_([this] { reap(); }) {}

ModelCache::~ModelCache() {
    {
        // Set under the lock, so the reaper cannot miss it between testing stopping_ and starting
        // to wait. Leases must end before the cache does, as they call back into it.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    reaper_.join();
}

Result<ModelCache::Lease> ModelCache::acquire(const std::string& path) {
    return take(path, false);
}

Status ModelCache::preload(const std::string& path) {
    // The lease ends on return, which leaves the model idle but with awaiting_use set, so
    // deadline_locked grants it at least preload_wait.
    auto lease = take(path, true);
    if (!lease) return failed_status(lease.error());
    return ok_status();
}

Result<ModelCache::Lease> ModelCache::take(const std::string& path, bool preloading) {
    using R = Result<Lease>;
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
    {
        std::lock_guard lock(mutex_);
        // A file replaced under the same path has another size or time, and so is loaded afresh.
        if (!slot_ || slot_->path != path || slot_->stamp != stamp) {
            old = std::exchange(slot_, std::nullopt);
            loading.emplace();
            slot_ = Slot{path,  stamp,   loading->get_future().share(), ++generations_, 0,
                         false, clock_()};
            ++loads_;
        }
        Slot& slot = *slot_;
        // Counted before the load is done: a slot with users has no deadline, so the reaper leaves
        // it alone meanwhile.
        slot.users += 1;
        slot.awaiting_use = preloading;
        loaded = slot.loaded;
        generation = slot.generation;
    }
    // Frees the previous model before the next is loaded, unless a lease still holds it, to avoid
    // having both in memory.
    old.reset();
    changed_.notify_all();

    if (loading) {
        // Whoever joined this load waits on the promise: it is kept on every path.
        try {
            auto ctx = load_model(path);
            if (ctx) {
                loading->set_value(std::shared_ptr<whisper_context>(ctx->release(), ContextFree{}));
            } else {
                loading->set_value(Loaded::failure(ctx.error()));
            }
        } catch (const std::exception& e) {
            loading->set_value(Loaded::failure("failed to load model " + path + ": " + e.what()));
        }
    }
    const Loaded& result = loaded.get();
    if (!result) {
        std::lock_guard lock(mutex_);
        // Several callers may have waited on this failed load. The generation check keeps a late
        // one from dropping a newer slot.
        if (slot_ && slot_->generation == generation) slot_.reset();
        return R::failure(result.error());
    }
    return Lease(this, generation, *result);
}

void ModelCache::give_back(std::uint64_t generation) {
    std::optional<Slot> freed;
    {
        std::lock_guard lock(mutex_);
        if (!slot_ || slot_->generation != generation) return;
        slot_->users -= 1;
        slot_->last_used = clock_();
        // With a keep period of zero the deadline is the moment just stored, so the last user
        // frees the model here without the reaper.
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
        // Drops the slot even while it is in use: the leases share ownership of the context, and
        // the last one frees it. Their give_back then finds another generation and does nothing.
        if (slot_ && slot_->path != path) freed = std::exchange(slot_, std::nullopt);
    }
    changed_.notify_all();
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

std::optional<std::chrono::steady_clock::time_point> ModelCache::deadline_locked() const {
    if (!slot_ || slot_->users > 0) return std::nullopt;
    if (slot_->awaiting_use) {
        if (keep_.forever) return std::nullopt;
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
            changed_.wait(lock);
        } else {
            // A deadline already past gives a wait of zero or less, which returns at once. An
            // early wake-up does no harm, as the deadline is tested again below.
            changed_.wait_for(lock, *deadline - clock_());
        }
        if (stopping_) break;
        std::optional<Slot> freed = take_if_due_locked();
        if (freed) {
            lock.unlock();
            freed.reset();
            lock.lock();
        }
    }
}

ModelCache& held_models() {
    // Never deleted, so leases that live until the process exits still point to a valid cache.
    static auto* cache = new ModelCache();
    return *cache;
}

}  // namespace quedra::whisper
