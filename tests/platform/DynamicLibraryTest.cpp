/*
 * Checks the library wrapper against a real shared object and against a path that does not exist.
 * The first test follows one handle from loading through symbol lookup to a change of owner; the
 * second pins what a failed load leaves behind.
 */
#include "platform/DynamicLibrary.h"

#include <gtest/gtest.h>
#include <utility>

namespace {

TEST(DynamicLibrary, LoadsLooksUpAndMovesOwnership) {
    platform::DynamicLibrary library(KV_DLTEST_LIBRARY);
    ASSERT_TRUE(library.isLoaded()) << library.errorText();
    const auto answer = library.function<int (*)()>("kv_dltest_answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);

    EXPECT_EQ(library.symbol("no_such_symbol"), nullptr);
    EXPECT_NE(library.errorText().find("no_such_symbol"), std::string::npos);

    platform::DynamicLibrary moved(std::move(library));
    EXPECT_FALSE(library.isLoaded()); // NOLINT: the moved-from state is specified
    EXPECT_TRUE(moved.isLoaded());
    // Assigning an empty object over a loaded one must leave the target unloaded.
    moved = platform::DynamicLibrary();
    EXPECT_FALSE(moved.isLoaded());
    moved.close(); // harmless twice
}

TEST(DynamicLibrary, MissingFileReportsTheLoaderError) {
    platform::DynamicLibrary library("/nonexistent/folder/NPClient.so");
    EXPECT_FALSE(library.isLoaded());
    EXPECT_NE(library.errorText().find("/nonexistent/folder/NPClient.so"), std::string::npos)
        << library.errorText();
    // A lookup after a failed load has to answer null as well.
    EXPECT_EQ(library.symbol("KV_Provider"), nullptr);
}

} // namespace
