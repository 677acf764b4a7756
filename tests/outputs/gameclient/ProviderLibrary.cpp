// Stand-ins for the game-side client library NPClient.so. KV_PROVIDER_TEXT is the string its
// export answers; without it the library has no "KV_Provider" at all.
#ifdef KV_PROVIDER_TEXT
extern "C" __attribute__((visibility("default"))) const char* KV_Provider() {
    return KV_PROVIDER_TEXT;
}
#else
extern "C" __attribute__((visibility("default"))) const char* KV_Other() {
    return "Kelvane";
}
#endif
