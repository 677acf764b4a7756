// kelvane: the tracker. It runs headless (the window joins here): it tracks the configured
// source (the demo video on a fresh installation), publishes to games through the
// shared-memory block and prints one status line a second.

#include "engine/HeadlessProgram.h"

int main(int argc, char** argv) {
    return runHeadless(argc, argv);
}
