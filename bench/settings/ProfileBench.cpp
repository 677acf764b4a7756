// Saving and loading a whole profile (about 160 keys) through the INI layer, in a file on
// the temporary folder's disk, so that each replacement of the file includes its flush.

#include "settings/IniFile.h"
#include "settings/Parameters.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class BenchFolder {
public:
    BenchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kelvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~BenchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    std::filesystem::path file(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

TProfile profileNumber(int n) {
    TProfile p;
    p.Average = 1 + n;
    for (int a = 0; a < kAxisCount; ++a) {
        p.setSensitivity(a, 100 + n + a);
        p.setDeadzone(a, 90 + n);
        p.setInverted(a, n % 2 == 1);
        p.setAxisEnabled(a, true);
        for (int k = 0; k < 4; ++k) {
            p.curvePointsOf(a)[k] = CurvePoint{120 * k + n, 104 - 34 * k};
        }
        p.setOutputKeyThreshold(a, 50 + n);
        p.setOutputKeyAutoPress(a, n % 2 == 0);
        p.setOutputKey(a, KeyDirection::Pos, n % 2 ? "Shift+Left" : "Ctrl+Right");
        p.setOutputKey(a, KeyDirection::Neg, n % 2 ? "Alt+Up" : "Down");
    }
    for (int i = 0; i < kHotkeyCount; ++i) {
        p.setHotkey(i, "Ctrl+F" + std::to_string(1 + (i + n) % 12));
        p.setHotkeyBeep(i, n % 2 == 0);
        p.setHotkeyHold(i, n % 2 == 1);
    }
    p.Zooming = 100 + n;
    p.MouseWheelScale = 50 + n;
    p.PPJoyControllerNumber = 1 + n;
    return p;
}

// Every key changes at every save: one replacement of the file per save.
void BM_SaveProfileChanged(benchmark::State& state) {
    BenchFolder folder;
    IniFile ini(folder.file("Bench.kvx"));
    const TProfile profiles[2] = {profileNumber(0), profileNumber(1)};
    profiles[1].SaveProfile(ini);
    int n = 0;
    for (auto _ : state) {
        profiles[n].SaveProfile(ini);
        n ^= 1;
    }
}
BENCHMARK(BM_SaveProfileChanged)->Unit(benchmark::kMicrosecond);

// The file already holds the record: nothing is written.
void BM_SaveProfileUnchanged(benchmark::State& state) {
    BenchFolder folder;
    IniFile ini(folder.file("Bench.kvx"));
    const TProfile profile = profileNumber(0);
    profile.SaveProfile(ini);
    for (auto _ : state) {
        profile.SaveProfile(ini);
    }
}
BENCHMARK(BM_SaveProfileUnchanged)->Unit(benchmark::kMicrosecond);

// The same IniFile: the parsed file is kept and only checked against the disk.
void BM_LoadProfile(benchmark::State& state) {
    BenchFolder folder;
    IniFile ini(folder.file("Bench.kvx"));
    profileNumber(0).SaveProfile(ini);
    TProfile loaded;
    for (auto _ : state) {
        loaded.LoadProfile(ini);
        benchmark::DoNotOptimize(loaded.Average.load());
    }
}
BENCHMARK(BM_LoadProfile)->Unit(benchmark::kMicrosecond);

// A new IniFile each time: the file is read and parsed once per load.
void BM_LoadProfileFromDisk(benchmark::State& state) {
    BenchFolder folder;
    const auto path = folder.file("Bench.kvx");
    {
        IniFile ini(path);
        profileNumber(0).SaveProfile(ini);
    }
    TProfile loaded;
    for (auto _ : state) {
        IniFile ini(path);
        loaded.LoadProfile(ini);
        benchmark::DoNotOptimize(loaded.Average.load());
    }
}
BENCHMARK(BM_LoadProfileFromDisk)->Unit(benchmark::kMicrosecond);

// One key changed, written on its own: the cost of a single write.
void BM_WriteOneKey(benchmark::State& state) {
    BenchFolder folder;
    IniFile ini(folder.file("Bench.kvx"));
    profileNumber(0).SaveProfile(ini);
    int n = 0;
    for (auto _ : state) {
        ini.writeInteger("Deadzone", "Zooming", n++);
    }
}
BENCHMARK(BM_WriteOneKey)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
