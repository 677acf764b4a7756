# Builds the Windows client DLLs (client/win/CMakeLists.txt) from the main build, once for
# x86-64 (NPClient64.dll) and once for i686 (NPClient.dll), each with its mingw-w64
# toolchain. An architecture whose compiler is not installed is left out with a notice;
# scripts/install-deps.sh installs both.
include(ExternalProject)

set(KELVANE_WIN_ARCHS "")
foreach(arch x86_64 i686)
    find_program(KELVANE_MINGW_${arch} ${arch}-w64-mingw32-gcc)
    if(NOT KELVANE_MINGW_${arch})
        message(STATUS "${arch}-w64-mingw32-gcc not found: the ${arch} Windows client DLL is "
                       "not built")
        continue()
    endif()
    list(APPEND KELVANE_WIN_ARCHS ${arch})
    ExternalProject_Add(kelvane_win_${arch}
        SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
        BINARY_DIR ${PROJECT_BINARY_DIR}/win/${arch}
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/mingw-${arch}.cmake
            -DCMAKE_BUILD_TYPE=Release
            -DKELVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DKELVANE_APP_DIR=${KELVANE_APP_DIR}
            -DKELVANE_WIN_TEST_DIR=${PROJECT_BINARY_DIR}/win/${arch}/bin
            -DKELVANE_WERROR=${KELVANE_WERROR}
        # The sources are ours and change: let the inner build decide what is out of date.
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        USES_TERMINAL_BUILD ON)
endforeach()
# Where each architecture's PE test programs land.
set(KELVANE_WIN_BIN_x86_64 ${PROJECT_BINARY_DIR}/win/x86_64/bin)
set(KELVANE_WIN_BIN_i686 ${PROJECT_BINARY_DIR}/win/i686/bin)
