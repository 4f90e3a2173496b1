#include "app/run.hpp"

int main() {
    quedra::run();
}
