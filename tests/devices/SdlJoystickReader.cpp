// A joystick reader on SDL2's joystick API, as games use it: waits for the joystick with the
// given name, prints "joystick <name> axes <count>", then one line every 20 ms until the
// time is up: the monotonic clock in milliseconds and the value of each axis.
// Usage: sdl-joystick-reader NAME SECONDS. Exit code 1 when the joystick never appeared.

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

long long monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sdl-joystick-reader NAME SECONDS\n");
        return 2;
    }
    const std::string wanted = argv[1];
    const long long end = monotonicMs() + std::atoll(argv[2]) * 1000;
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_Init(SDL_INIT_JOYSTICK) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Joystick* joystick = nullptr;
    while (joystick == nullptr && monotonicMs() < end) {
        SDL_JoystickUpdate();
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            const char* name = SDL_JoystickNameForIndex(i);
            if (name != nullptr && wanted == name) {
                joystick = SDL_JoystickOpen(i);
                break;
            }
        }
        SDL_Delay(20);
    }
    if (joystick == nullptr) {
        std::fprintf(stderr, "no joystick \"%s\" appeared\n", wanted.c_str());
        SDL_Quit();
        return 1;
    }
    const int axes = SDL_JoystickNumAxes(joystick);
    std::printf("joystick %s axes %d\n", SDL_JoystickName(joystick), axes);
    while (monotonicMs() < end && SDL_JoystickGetAttached(joystick)) {
        SDL_JoystickUpdate();
        std::printf("%lld", monotonicMs());
        for (int a = 0; a < axes; ++a) {
            std::printf(" %d", SDL_JoystickGetAxis(joystick, a));
        }
        std::printf("\n");
        std::fflush(stdout);
        SDL_Delay(20);
    }
    SDL_JoystickClose(joystick);
    SDL_Quit();
    return 0;
}
