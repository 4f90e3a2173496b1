#include "app/run.hpp"

int main() {
    return quedra::run();
}
