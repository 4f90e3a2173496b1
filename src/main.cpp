#include "app/run.hpp"
#include "sys/process.hpp"

int main(int, char** argv) {
    // whisper.cpp's threads meet at an OpenMP barrier many times per take,
    // and libgomp spins there by default: on a busy machine (a build, a
    // second recognition) a spinning thread holds the core the thread it
    // waits for needs, and a take takes half as long again.
    quedra::sys::restart_with_env("OMP_WAIT_POLICY", "PASSIVE", argv);
    quedra::run();
}
