#pragma once

#include <functional>

namespace quedra::transcribe {

// Runs fn on a worker of the pool for blocking work (downloads and
// recognition), never on a command-pool worker. Workers are started when all
// are busy and end after a while without work, so one long transcription
// never delays another task of this pool.
void submit_blocking(std::function<void()> fn);

}  // namespace quedra::transcribe
