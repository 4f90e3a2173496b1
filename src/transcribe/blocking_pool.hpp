#pragma once

#include <functional>

#include "sys/result.hpp"

namespace quedra::transcribe {

// Runs fn on a worker of the pool for blocking work (downloads and
// recognition), never on a command-pool worker. Workers are started when all
// are busy and end after a while without work, so one long transcription
// never delays another task of this pool.
// Fails only when no worker can be started (see sys::WorkerPool::submit).
Status submit_blocking(std::function<void()> fn);

}  // namespace quedra::transcribe
