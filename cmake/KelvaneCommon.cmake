# Strictness switches shared by every target of the project: link kelvane_options.
include_guard(GLOBAL)

option(KELVANE_WERROR "Treat compiler warnings as errors" OFF)
option(KELVANE_TESTS "Build the tests (the package's build leaves them out)" ON)
option(KELVANE_BENCH "Build the benchmarks (needs Google Benchmark and OpenCV)" OFF)
option(KELVANE_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
# The tests of tests/ui. The tsan preset runs only the tests of our own threads and leaves them
# out: ThreadSanitizer does not follow Qt's own synchronisation, and the discovery of a display
# test (which starts a QApplication on xcb) would already fail the build.
option(KELVANE_WIDGET_TESTS "Build the widget and display tests" ON)

add_library(kelvane_options INTERFACE)
target_compile_features(kelvane_options INTERFACE cxx_std_20)
target_compile_options(kelvane_options INTERFACE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wold-style-cast
    $<$<BOOL:${KELVANE_WERROR}>:-Werror>
    # GCC 12 reports -Wrestrict false positives inside std::string at -O3 (GCC PR 105329).
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
# The project root is the include root: headers are included as "settings/IniFile.h".
target_include_directories(kelvane_options INTERFACE ${PROJECT_SOURCE_DIR})

# C libraries (the client library, the GStreamer element) use these instead.
add_library(kelvane_c_options INTERFACE)
target_compile_options(kelvane_c_options INTERFACE
    -Wall -Wextra -Wpedantic $<$<BOOL:${KELVANE_WERROR}>:-Werror>)
target_include_directories(kelvane_c_options INTERFACE ${PROJECT_SOURCE_DIR})

# The desktop's name of the application: its desktop entry, icon and metainfo are named after it.
set(KELVANE_APP_ID io.github.kelvane.Kelvane)
# The package's maintainer (Debian control file and changelog).
set(KELVANE_MAINTAINER "The Kelvane developers <kelvane@example.org>")

# Where `cmake --install` puts things, relative to the prefix (/usr for the package, any other
# prefix such as ~/.local alike): the programs in bin/, their parts (filter plugins,
# NPClient.so, the Windows DLLs and helper programs) in lib/kelvane/, the demo in
# share/kelvane/. The installed program finds its parts from its own folder through the
# relative paths KELVANE_INSTALL_*_FROM_BIN (settings/AppFolder.cpp), so the prefix can change
# at install time.
include(GNUInstallDirs)
set(KELVANE_INSTALL_PARTSDIR lib/kelvane)
set(KELVANE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/kelvane)
# The About page looks for the README and the copyright file here (ui/main.cpp).
set(KELVANE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvane)
file(RELATIVE_PATH KELVANE_INSTALL_PARTS_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${KELVANE_INSTALL_PARTSDIR})
file(RELATIVE_PATH KELVANE_INSTALL_DATA_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${KELVANE_INSTALL_DATADIR})

# Every executable and plugin lands in one folder, the application's folder at run time:
# the program, the filter plugins, NPClient.so, the demo video and the tools sit together.
set(KELVANE_APP_DIR ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${KELVANE_APP_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${KELVANE_APP_DIR})

# kelvane_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One test executable per unit, linking only what it tests; discovered by CTest.
# Label "threads" marks the tests of our own threads, which the tsan preset runs.
function(kelvane_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE kelvane_options ${T_LIBS} GTest::gmock GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    # One label per test (a list does not survive test discovery): "threads" or "unit".
    set(labels unit)
    if(T_LABELS)
        list(GET T_LABELS 0 labels)
    endif()
    # Names without printed parameter values: values holding pointers would put memory
    # addresses into the names, which then change from build to build.
    gtest_discover_tests(${name} WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests NO_PRETTY_VALUES
        DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS "${labels}")
endfunction()

# kelvane_add_bench(<name> SOURCES <files...> LIBS <targets...>)
function(kelvane_add_bench name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE kelvane_options ${B_LIBS} benchmark::benchmark)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# kelvane_add_widget_test(<name> SOURCES <files...> LIBS <targets...> [DISPLAY])
# A widget test: GoogleTest inside a QApplication (tests/support/QtTestMain.cpp) with Qt
# Test's event functions. It runs on Qt's offscreen platform; DISPLAY runs it on a private
# Xvfb server with the xcb platform instead (OpenGL, XTest, anything that needs X).
function(kelvane_add_widget_test name)
    cmake_parse_arguments(T "DISPLAY" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/QtTestMain.cpp)
    target_link_libraries(${name} PRIVATE kelvane_options ${T_LIBS} Qt6::Widgets Qt6::Test
        GTest::gmock GTest::gtest)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests
        AUTOMOC ON AUTOUIC ON AUTORCC ON)
    if(T_DISPLAY)
        # The wrapper also serves test discovery, which creates the QApplication.
        set_target_properties(${name} PROPERTIES
            CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb.sh)
        set(label display)
    else()
        set(label widgets)
    endif()
    gtest_discover_tests(${name} WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests NO_PRETTY_VALUES
        DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${label})
endfunction()
