#pragma once

#include <chrono>
#include <functional>

#include "sys/result.hpp"

namespace quedra::transcribe {

// Runs fn on a worker of the pool for blocking work (downloads and
// recognition), never on a command-pool worker. Workers are started when all
// are busy and end after a while without work, so one long transcription
// never delays another task of this pool.
// Fails only when no worker can be started (see sys::WorkerPool::submit).
Status submit_blocking(std::function<void()> fn);

// Runs fn on the one recognition worker, after the recognitions submitted
// before it. Recognitions of whole takes go there: they take turns on the
// model's one recognition state anyway, and on one thread they also share one
// malloc arena and one team of whisper.cpp's compute threads (fifty takes
// recognised on fifty workers kept 130 MiB more than two did).
// Fails only when no worker can be started.
Status submit_recognition(std::function<void()> fn);

// Waits at most `limit` until no blocking task or recognition runs or waits;
// whether that was reached. For whoever must drop what the tasks hold, such
// as a test's own model cache.
bool wait_blocking_idle_for(std::chrono::milliseconds limit);

}  // namespace quedra::transcribe
