# SPDX-License-Identifier: Apache-2.0
# scraper_library(NAME SOURCES... [PUBLIC libs...] [PRIVATE libs...]): one module's library.
#
# Every module is a static library that the tool, the tests, the fuzz targets and the benchmarks
# link. Its code is position-independent, so that a program's shared plugin can link the
# installed static libraries too, and compiled with hidden visibility: only what the headers mark
# SCRAPER_API (scraper/base/export.h) is visible outside a shared library built from it.
#
# With SCRAPER_SHARED_LIBS, the modules that other programs use (SCRAPER_EXPORTED_MODULES) are
# also built as shared libraries, NAME_shared, which are what is installed and exported
# instead of the static ones. The tool stays linked with the static libraries: it starts by
# opening only the C and C++ run-time libraries, and the tests reach into the modules' internals,
# which a shared library hides.
#
# Every module gets the same include interface: the source root while building (so that
# "scraper/tree/xml_node.h" is found from anywhere in the project) and the installed header folder
# for programs built against the installed package. The headers that configuring writes
# (scraper/version.h, scraper/base/call_depth.h) are found in the build folder's include/.
# The interface also carries C++20: the headers need it, so a program that links a scraper target
# compiles as C++20 or later whatever its own CMAKE_CXX_STANDARD says.
include(GNUInstallDirs)

option(SCRAPER_SHARED_LIBS "Install shared libraries (with a SONAME) instead of static ones" OFF)

set(SCRAPER_GENERATED_INCLUDEDIR ${PROJECT_BINARY_DIR}/include)

# The commit checked out, for scraper/version.h, when the source folder is the top of a git
# checkout (not a folder inside another project's checkout, as an unpacked release may be), and
# git is there; "" otherwise. CMake configures again when HEAD moves.
set(SCRAPER_COMMIT "")
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel HEAD --git-path HEAD
                            --git-path logs/HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE scraper_git OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE scraper_git_status)
    string(REPLACE "\n" ";" scraper_git "${scraper_git}")
    list(LENGTH scraper_git scraper_git_lines)
    if(scraper_git_status EQUAL 0 AND scraper_git_lines EQUAL 4)
        list(GET scraper_git 0 scraper_git_top)
        file(REAL_PATH "${scraper_git_top}" scraper_git_top)
        file(REAL_PATH "${PROJECT_SOURCE_DIR}" scraper_source_top)
        list(GET scraper_git 1 scraper_git_commit)
        if(scraper_git_top STREQUAL scraper_source_top
           AND scraper_git_commit MATCHES "^[0-9a-f]+$")
            set(SCRAPER_COMMIT ${scraper_git_commit})
            list(SUBLIST scraper_git 2 2 scraper_git_files)
            foreach(file IN LISTS scraper_git_files)
                file(REAL_PATH "${file}" file BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
                if(EXISTS "${file}")
                    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
                endif()
            endforeach()
        endif()
    endif()
endif()
configure_file(${PROJECT_SOURCE_DIR}/scraper/version.h.in
               ${SCRAPER_GENERATED_INCLUDEDIR}/scraper/version.h @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/scraper/base/call_depth.h.in
               ${SCRAPER_GENERATED_INCLUDEDIR}/scraper/base/call_depth.h @ONLY)

# The ABI of a 0.x release may change with every minor version (see cmake/install.cmake), so the
# SONAME carries major and minor then: libscraper_tree.so.0.3; from 1.0 on the major alone.
if(PROJECT_VERSION_MAJOR EQUAL 0)
    set(SCRAPER_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
else()
    set(SCRAPER_SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# The settings every form of a module's library shares.
function(scraper_library_settings name)
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                              $<BUILD_INTERFACE:${SCRAPER_GENERATED_INCLUDEDIR}>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_compile_features(${name} PUBLIC cxx_std_20)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                             CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
    # Position-independent code lets g++ assume that an exported function may be replaced at
    # run time, and so not inline it into its callers; nothing of ours is meant to be replaced
    # (clang assumes so by default).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${name} PRIVATE -fno-semantic-interposition)
    endif()
endfunction()

# The modules other programs use, in dependency order.
set(SCRAPER_EXPORTED_MODULES base tree html fetch)

# With SCRAPER_SHARED_LIBS, an exported module is also built as NAME_shared, linked with the
# shared forms of the modules it needs. A symbol it needs and finds nowhere fails its own link
# (--no-undefined), not the link of a program that uses it.
function(scraper_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    scraper_library_settings(${name})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
    if(NOT SCRAPER_SHARED_LIBS OR NOT name IN_LIST SCRAPER_EXPORTED_MODULES)
        return()
    endif()
    add_library(${name}_shared SHARED ${ARG_SOURCES})
    scraper_library_settings(${name}_shared)
    set(public)
    foreach(library IN LISTS ARG_PUBLIC)
        if(library IN_LIST SCRAPER_EXPORTED_MODULES)
            set(library ${library}_shared)
        endif()
        list(APPEND public ${library})
    endforeach()
    target_link_libraries(${name}_shared PUBLIC ${public} PRIVATE ${ARG_PRIVATE})
    target_link_options(${name}_shared PRIVATE LINKER:--no-undefined)
    set_target_properties(${name}_shared PROPERTIES VERSION ${PROJECT_VERSION}
                                                    SOVERSION ${SCRAPER_SOVERSION})
endfunction()
