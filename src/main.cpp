/*
 * Starts the program by handing the command line to quedra::run.
 */
#include "app/run.hpp"

int main(int argc, char** argv) {
    quedra::run(argc, argv);
}
