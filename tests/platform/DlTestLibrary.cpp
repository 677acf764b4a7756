// A tiny library for the dynamic-library tests.
extern "C" __attribute__((visibility("default"))) int kv_dltest_answer() {
    return 42;
}
