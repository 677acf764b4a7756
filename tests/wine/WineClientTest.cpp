// NPClient64.dll and NPClient.dll under Wine, driven by the test game kvgame.exe (64-bit and
// 32-bit) in a prefix of each test's own, registered with kelvane-wine: the game finds the
// DLL through its prefix's registry and reads the pose of a Kelvane running headless on the
// demo, announces its identity, survives Kelvane's absence and restart, and never gets a torn
// record from a writer that rewrites the block as fast as it can.

#include "client/KelvaneBlock.h"
#include "client/NPClient.h"
#include "client/NPClientDll.h"
#include "outputs/GameIdMailbox.h"
#include "outputs/SharedMem.h"
#include "tests/support/WineTestSupport.h"

#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace winetest;

struct Arch {
    const char* name;
    int bits;
    const char* game; // the test game's path; empty when its compiler was not found
};

const Arch kArchs[] = {{"x86_64", 64, KV_WIN_GAME_x86_64}, {"i686", 32, KV_WIN_GAME_i686}};

std::string hexOf(const unsigned char* bytes, std::size_t size) {
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Every distinct block that NPClient.so (kvread's library) reads while it runs.
class BlockHistory {
public:
    BlockHistory() : thread_([this] { record(); }) {}
    ~BlockHistory() {
        stop_ = true;
        thread_.join();
    }
    bool contains(const std::string& hex) {
        std::lock_guard lock(mutex_);
        return seen_.count(hex) != 0;
    }

private:
    void record() {
        while (!stop_) {
            unsigned char block[KV_BLOCK_SIZE];
            if (KV_ReadBlock(block) == KV_OK) {
                std::lock_guard lock(mutex_);
                seen_.insert(hexOf(block, sizeof block));
            }
            std::this_thread::sleep_for(100us);
        }
    }
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::set<std::string> seen_;
    std::thread thread_;
};

// "rc N hex H" of the game.
struct Record {
    int rc = -1;
    std::string hex;
};

Record parseRecord(const std::string& line) {
    Record r;
    char hex[200] = "";
    if (std::sscanf(line.c_str(), "rc %d hex %199s", &r.rc, hex) == 2) {
        r.hex = hex;
    }
    return r;
}

class WineClientTest : public ::testing::TestWithParam<Arch> {
protected:
    void SetUp() override {
        const Arch& arch = GetParam();
        loader_ = arch.bits == 64 ? wine().wine64 : wine().wine32;
        if (loader_.empty()) {
            GTEST_SKIP() << "Wine for " << arch.bits << "-bit programs is not installed "
                         << "(scripts/install-deps.sh installs wine64 and wine32:i386)";
        }
        if (std::string(arch.game).empty() || !fs::exists(arch.game)) {
            GTEST_SKIP() << arch.name << "-w64-mingw32-gcc was not found when the build was "
                         << "configured, so there is no " << arch.bits << "-bit test game";
        }
        const std::string stem = "KelvaneWineTest-" + std::to_string(::getpid());
        block_ = stem + "-Mem";
        mutex_ = stem + "-Mutex";
        mailbox_ = stem + "-GameID";
        ::setenv(KV_BLOCK_NAME_ENV, block_.c_str(), 1);
        ::setenv(KV_MUTEX_NAME_ENV, mutex_.c_str(), 1);
        ::setenv(KV_MAILBOX_NAME_ENV, mailbox_.c_str(), 1);
        prefix_ = std::make_unique<TestPrefix>(temp_ / "pfx");
        fs::create_directories(temp_ / "home");
        std::string output;
        ASSERT_EQ(run({KV_KELVANE_WINE_EXE, "register", "--prefix", prefix_->path().string()},
                      toolEnvironment(), &output),
                  0)
            << output;
    }
    void TearDown() override {
        game_.reset();
        kelvane_.reset();
        prefix_.reset();
        for (const std::string& name : {block_, mutex_, mailbox_}) {
            if (!name.empty()) {
                platform::SharedMemory::unlink(name);
            }
        }
    }

    std::map<std::string, std::string> toolEnvironment() const {
        return {{"HOME", (temp_ / "home").string()},
                {"XDG_CONFIG_HOME", (temp_ / "config").string()}};
    }

    std::map<std::string, std::string> gameEnvironment() const {
        auto env = wineEnvironment(prefix_->path());
        env[KV_BLOCK_NAME_ENV] = block_;
        env[KV_MUTEX_NAME_ENV] = mutex_;
        env[KV_MAILBOX_NAME_ENV] = mailbox_;
        return env;
    }

    // The game, started, with the DLL loaded from the registered folder.
    void startGame() {
        game_ = std::make_unique<Child>(std::vector<std::string>{loader_.string(), GetParam().game},
                                        gameEnvironment());
        ASSERT_TRUE(game_->started());
        const auto ready = game_->nextLine(60s);
        ASSERT_EQ(ready.value_or("(none)"), "ready " + std::to_string(GetParam().bits) + "-bit");
        const std::string loaded = game_->ask("load");
        ASSERT_EQ(loaded.rfind("ok C:\\Program Files\\Kelvane\\NPClient", 0), 0u) << loaded;
        const std::string dll = GetParam().bits == 64 ? "NPClient64.dll" : "NPClient.dll";
        EXPECT_NE(loaded.find(dll), std::string::npos) << loaded;
    }

    // Kelvane headless on the demo, with names, settings and run-time folders of the test's.
    void startKelvane() {
        fs::create_directories(temp_ / "run");
        fs::permissions(temp_ / "run", fs::perms::owner_all);
        auto env = gameEnvironment();
        env["KELVANE_APP_DIR"] = (temp_ / "app").string();
        env["XDG_RUNTIME_DIR"] = (temp_ / "run").string();
        env["XDG_CONFIG_HOME"] = (temp_ / "config").string();
        env["GST_REGISTRY"] = (temp_ / "gst-registry.bin").string();
        kelvane_ = std::make_unique<Child>(
            std::vector<std::string>{KV_KELVANE_EXE, "--headless", "--json"}, env);
        ASSERT_TRUE(kelvane_->started());
        // The first status line comes a second after the start-up, block and all.
        ASSERT_TRUE(kelvane_->waitFor(
            false, [](const std::string& l) { return l.find("\"fps\"") != std::string::npos; },
            60s))
            << "Kelvane did not start: " << testing::PrintToString(kelvane_->lines(true));
    }

    void stopKelvane() {
        ASSERT_EQ(kelvane_->stop(), 0) << testing::PrintToString(kelvane_->lines(true));
    }

    TempFolder temp_;
    fs::path loader_;
    std::string block_, mutex_, mailbox_;
    std::unique_ptr<TestPrefix> prefix_;
    std::unique_ptr<Child> kelvane_;
    std::unique_ptr<Child> game_;
};

TEST_P(WineClientTest, ReadsKelvanesLivePoseThroughTheRegisteredDll) {
    startKelvane();
    BlockHistory history;
    startGame();
    const std::string check = game_->ask("check");
    EXPECT_EQ(check, "ok provider=Kelvane signature=ok version=0x0100");

    const Record first = parseRecord(game_->ask("live 20000"));
    ASSERT_EQ(first.rc, KV_NP_OK) << "no live data";
    // Every record the game gets is one that NPClient.so read from the same block, byte for
    // byte; the pose moves (the demo turns the head) and the counter changes.
    // A read may find the mutex held (by Kelvane or by NPClient.so's reads here) every time
    // it looks; it then answers "no new data" with the last good record.
    std::set<std::string> records;
    std::vector<std::string> unseen; // blocks NPClient.so never read
    int fresh = 0;
    for (int i = 0; i < 30; ++i) {
        const Record r = parseRecord(game_->ask("read"));
        ASSERT_TRUE(r.rc == KV_NP_OK || r.rc == KV_NP_NO_NEW_DATA) << r.rc;
        fresh += r.rc == KV_NP_OK;
        ASSERT_EQ(r.hex.size(), 2u * KV_BLOCK_SIZE);
        std::this_thread::sleep_for(5ms);
        if (!history.contains(r.hex)) {
            unseen.push_back(r.hex);
        }
        records.insert(r.hex);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(records.size(), 10u) << "the block did not change while the game read it";
    EXPECT_GE(fresh, 25);
    // A reader thread starved on a loaded machine may miss a write now and then; a game that
    // made records up would miss nearly all.
    EXPECT_LE(unseen.size(), 2u) << testing::PrintToString(unseen);

    // kvread, the command-line reader, sees the same block live.
    std::string output;
    EXPECT_EQ(run({KV_KVREAD_EXE, "--once", "--json"}, {}, &output), 0) << output;
    EXPECT_NE(output.find("\"live\":true"), std::string::npos) << output;
    EXPECT_EQ(game_->finish(), 0);
}

TEST_P(WineClientTest, RegisteredIdentityReachesTheMailbox) {
    // Kelvane's side of the mailbox, here in the test: the identity the game registers
    // arrives once, with nothing before it.
    GameIdMailbox mailbox(mailbox_);
    ASSERT_TRUE(mailbox.create()) << mailbox.errorText();
    SharedMem block(block_, mutex_);
    ASSERT_TRUE(block.MapSharedMem()) << block.errorText();
    startGame();
    EXPECT_EQ(mailbox.poll(), std::nullopt);
    EXPECT_EQ(game_->ask("register 4711"), "rc 0");
    EXPECT_EQ(mailbox.poll(), 4711);
    EXPECT_EQ(mailbox.poll(), std::nullopt);
    EXPECT_EQ(game_->ask("register 65535"), "rc 0");
    EXPECT_EQ(mailbox.poll(), 65535);
}

TEST_P(WineClientTest, IdentityRegisteredBeforeKelvaneStartsIsDeliveredWhenItComes) {
    startGame();
    EXPECT_EQ(game_->ask("register 77"), "rc 0"); // no Kelvane, no mailbox yet
    GameIdMailbox mailbox(mailbox_);
    ASSERT_TRUE(mailbox.create()) << mailbox.errorText();
    SharedMem block(block_, mutex_);
    ASSERT_TRUE(block.MapSharedMem()) << block.errorText();
    block.WriteSharedMem(1, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(parseRecord(game_->ask("until 0 5000")).rc, 0);
    EXPECT_EQ(mailbox.poll(), 77);
}

// Kelvane's engine creates the mailbox and hands what arrives to its game announcements.
TEST_P(WineClientTest, KelvaneTakesTheGamesProfile) {
    fs::create_directories(temp_ / "app" / "Profiles");
    writeFile(temp_ / "app" / "Profiles" / "Racing.kvx", "");
    writeFile(temp_ / "app" / "Games.ini", "[Games]\n4711=Test Game\n");
    writeFile(temp_ / "app" / "Kelvane.ini", "[Games]\n4711=Racing\n");
    startKelvane();
    ASSERT_TRUE(fs::exists(fs::path("/dev/shm") / mailbox_))
        << "Kelvane runs but did not create the game-identity mailbox " << mailbox_;
    startGame();
    EXPECT_EQ(game_->ask("register 4711"), "rc 0");
    EXPECT_TRUE(kelvane_->waitFor(
        true, [](const std::string& l) { return l == "game announced: 4711"; }, 10s))
        << testing::PrintToString(kelvane_->lines(true));
    EXPECT_TRUE(kelvane_->waitFor(
        false,
        [](const std::string& l) { return l.find("\"profile\": \"Racing\"") != std::string::npos; },
        10s))
        << "the announced game's profile did not become current";
}

TEST_P(WineClientTest, EveryCallAnswersWithoutKelvane) {
    startGame();
    EXPECT_EQ(game_->ask("check"), "ok provider=Kelvane signature=ok version=0x0100");
    EXPECT_EQ(game_->ask("calls"),
              "signature 0 version 0 recenter 0 window 0 unwindow 0 profile 0 request 0 "
              "getdata 1 zeroed 1 getdata-null 3 stopcursor 0 startcursor 0 start 0 stop 0 "
              "getparameter 0 setparameter 0 getparameter-null 3");
    const Record r = parseRecord(game_->ask("read"));
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.hex, std::string(2 * KV_BLOCK_SIZE, '0'));
    EXPECT_EQ(game_->finish(), 0);
}

TEST_P(WineClientTest, DataComesBackWhenKelvaneIsRestarted) {
    startKelvane();
    startGame();
    ASSERT_EQ(parseRecord(game_->ask("live 20000")).rc, 0);
    stopKelvane();
    // Kelvane removed its block: the counter stands still, the DLL looks again and finds none.
    EXPECT_EQ(parseRecord(game_->ask("until 1 5000")).rc, 1);
    startKelvane();
    const Record back = parseRecord(game_->ask("live 20000"));
    EXPECT_EQ(back.rc, 0) << "no live data from the restarted Kelvane";
    EXPECT_NE(back.hex, std::string(2 * KV_BLOCK_SIZE, '0'));
    EXPECT_EQ(game_->finish(), 0);
}

TEST_P(WineClientTest, NeverReturnsATornRecord) {
    SharedMem block(block_, mutex_);
    ASSERT_TRUE(block.MapSharedMem()) << block.errorText();
    block.WriteSharedMem(0, 0, 1, 2, 3, 4, 5);
    startGame();
    // Every field derives from one value v, so a record mixing two writes shows (the rule is
    // the game's, see kvgame.c).
    std::atomic<bool> stop{false};
    std::atomic<unsigned long> writes{0};
    std::thread writer([&] {
        std::uint32_t v = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const float f = static_cast<float>(v);
            block.WriteSharedMem(static_cast<std::uint16_t>(v & 0xffff), f, f + 1, f + 2, f + 3,
                                 f + 4, f + 5);
            v = (v + 1) % (1u << 23);
            writes.fetch_add(1, std::memory_order_relaxed);
        }
    });
    std::string result = game_->ask("torn 3000", 60s);
    std::string firstTorn; // the game shows the first torn record before its summary
    if (result.rfind("rc ", 0) == 0) {
        firstTorn = result;
        result = game_->nextLine(60s).value_or("(no summary)");
    }
    stop = true;
    writer.join();
    EXPECT_EQ(firstTorn, "");
    unsigned long ok = 0, noData = 0, other = 0, torn = 0, changes = 0;
    ASSERT_EQ(std::sscanf(result.c_str(), "ok %lu nodata %lu other %lu torn %lu changes %lu", &ok,
                          &noData, &other, &torn, &changes),
              5)
        << result;
    EXPECT_EQ(torn, 0u) << result;
    EXPECT_EQ(other, 0u) << result;
    EXPECT_GT(ok, 1000u) << result;
    EXPECT_GT(changes, 100u) << result;
    EXPECT_GT(writes.load(), 10000u);
    std::printf("torn-read run: %s; %lu writes\n", result.c_str(), writes.load());
}

INSTANTIATE_TEST_SUITE_P(Arches, WineClientTest, ::testing::ValuesIn(kArchs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
