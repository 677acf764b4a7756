// The plugin files as the application uses them: loaded by path, then "kelvanefilter" made
// from the registry. Both files can be loaded into one process (their types differ); the
// element then comes from the file loaded last for the first time. GStreamer finds an already
// loaded plugin by the file's base name, whatever its folder.

#include "capture/filter/KelvaneFilter.h"
#include "tests/capture/FilterGst.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tools.h"

#include <cstdio>
#include <filesystem>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using kelvane::test::CallbackRecorder;

class GstEnvironment : public ::testing::Environment {
public:
    void SetUp() override { kelvane::test::initGstForTests(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

std::string kernelOf(GstElement* element) {
    gchar* kernel = nullptr;
    g_object_get(element, "kernel", &kernel, nullptr);
    std::string out = kernel != nullptr ? kernel : "";
    g_free(kernel);
    return out;
}

// The plugin that provides "kelvanefilter" now.
std::string factoryPlugin() {
    GstElementFactory* factory = gst_element_factory_find("kelvanefilter");
    if (factory == nullptr) {
        return "";
    }
    const gchar* name = gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(factory));
    std::string out = name != nullptr ? name : "";
    gst_object_unref(factory);
    return out;
}

void load(const char* path, const char* pluginName) {
    GError* error = nullptr;
    GstPlugin* plugin = gst_plugin_load_file(path, &error);
    ASSERT_NE(plugin, nullptr) << (error != nullptr ? error->message : "");
    EXPECT_STREQ(gst_plugin_get_name(plugin), pluginName);
    EXPECT_STREQ(gst_plugin_get_filename(plugin), path);
    gst_object_unref(plugin);
}

// Runs a short pipeline through "kelvanefilter": a callback per frame, and the kernel of the
// build that provides the element.
void run() {
    GError* error = nullptr;
    GstElement* pipeline =
        gst_parse_launch("videotestsrc num-buffers=5 ! video/x-raw,format=GRAY8,width=64,"
                         "height=48 ! kelvanefilter name=filter ! fakesink",
                         &error);
    ASSERT_EQ(error, nullptr) << error->message;
    GstElement* filter = gst_bin_get_by_name(GST_BIN(pipeline), "filter");
    ASSERT_TRUE(kelvane_filter_has_interface(filter));
    CallbackRecorder recorder;
    kelvane_filter_set_callback(filter, &CallbackRecorder::callback, &recorder);
    kelvane_filter_enable_callback(filter, 1);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    ASSERT_TRUE(kelvane::test::runToEos(pipeline));
    EXPECT_EQ(recorder.take().size(), 5u);
    if (factoryPlugin() == "KelvaneFilterMMX") {
        EXPECT_EQ(kernelOf(filter), "scalar");
    } else {
        EXPECT_NE(kernelOf(filter), "scalar");
    }
    gst_object_unref(filter);
    gst_object_unref(pipeline);
}

TEST(FilterPlugin, PortableBuildLoadsAndRuns) {
    const bool first = factoryPlugin().empty();
    load(KELVANE_TEST_PLUGIN_MMX, "KelvaneFilterMMX");
    if (first) {
        EXPECT_EQ(factoryPlugin(), "KelvaneFilterMMX");
    }
    run();
}

#ifdef KELVANE_TEST_PLUGIN_SSE2
TEST(FilterPlugin, SimdBuildLoadsAndRuns) {
    const bool first = factoryPlugin().empty();
    load(KELVANE_TEST_PLUGIN_SSE2, "KelvaneFilterSSE2");
    if (first) {
        EXPECT_EQ(factoryPlugin(), "KelvaneFilterSSE2");
    }
    run();
}

// With both plugin files on a plugin path, GStreamer's own tools take the SIMD build: the
// registry that the plugin scanner builds holds the element from that file only.
TEST(FilterPlugin, ToolsScanningBothFilesTakeTheSimdBuild) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "GStreamer's plugin scanner cannot load plugins built with AddressSanitizer";
#endif
    if (!toolOnPath("gst-inspect-1.0")) {
        GTEST_SKIP() << "gst-inspect-1.0 is not installed (gstreamer1.0-tools)";
    }
    TempFolder temp;
    const std::string folder = std::filesystem::path(KELVANE_TEST_PLUGIN_SSE2).parent_path();
    const std::string command = "env GST_REGISTRY='" + (temp / "registry.bin").string() +
                                "' GST_PLUGIN_PATH='" + folder +
                                "' gst-inspect-1.0 kelvanefilter 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_NE(output.find("KelvaneFilterSSE2.so"), std::string::npos) << output;
    EXPECT_EQ(output.find("KelvaneFilterMMX.so"), std::string::npos) << output;
}

TEST(FilterPlugin, BothBuildsLoadIntoOneProcess) {
    load(KELVANE_TEST_PLUGIN_MMX, "KelvaneFilterMMX");
    load(KELVANE_TEST_PLUGIN_SSE2, "KelvaneFilterSSE2");
    run();
    load(KELVANE_TEST_PLUGIN_MMX, "KelvaneFilterMMX"); // already loaded: the same plugin
    run();
}
#endif

TEST(FilterPlugin, MissingFileIsAnError) {
    GError* error = nullptr;
    EXPECT_EQ(gst_plugin_load_file("/nonexistent/KelvaneFilterNone.so", &error), nullptr);
    EXPECT_NE(error, nullptr);
    g_clear_error(&error);
}

} // namespace
