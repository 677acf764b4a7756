# Builds the Windows client DLLs (client/win/CMakeLists.txt) from the main build, once for
# x86-64 (NPClient64.dll) and once for i686 (NPClient.dll), each with its mingw-w64
# toolchain. An architecture whose compiler is not installed is left out with a notice;
# scripts/install-deps.sh installs both.
include(ExternalProject)

# The files each architecture's build puts into the application's folder, installed with the
# program's parts (cmake/KelvaneInstall.cmake reads the list).
set(KELVANE_WIN_FILES_x86_64 NPClient64.dll kelvane-simbridge.exe)
set(KELVANE_WIN_FILES_i686 NPClient.dll kelvane-simbridge32.exe)

foreach(arch x86_64 i686)
    find_program(KELVANE_MINGW_${arch} ${arch}-w64-mingw32-gcc)
    if(NOT KELVANE_MINGW_${arch})
        message(STATUS "${arch}-w64-mingw32-gcc not found: the ${arch} Windows client DLL is "
                       "not built")
        continue()
    endif()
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
        INSTALL_COMMAND "")
    foreach(file IN LISTS KELVANE_WIN_FILES_${arch})
        set_property(GLOBAL APPEND PROPERTY KELVANE_WINDOWS_PARTS ${KELVANE_APP_DIR}/${file})
    endforeach()
endforeach()
# Each architecture's PE test programs land in ${PROJECT_BINARY_DIR}/win/<arch>/bin; other
# folders test for the target kelvane_win_<arch> to know whether it is built.
