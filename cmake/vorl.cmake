# Build helpers shared by every module directory.
#
#   vorl_library(name SOURCES ... [LIBS ...] [DEFINES ...] [OPTIONS ...])
#   vorl_test(name SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [SERIAL])
#   vorl_bench(name SOURCES ... [LIBS ...])
#   vorl_fuzz(name SOURCES ... [LIBS ...])
#   vorl_program_link(lib ...)      link a module's library into build/vorl
#   vorl_tests_from_glob(LIBS ... [LABELS ...] [ENV ...] [THREADED stems...] [GL stems...]
#                        [SERIAL stems...] [ALONE stems...] [EXCLUDE stems...] [SOURCES ...]
#                        [DEFINES ...])
#                                   the folder's test_*.cpp files, linked into a few test
#                                   executables (see below)
#
# Tests always run with the dummy SDL audio driver and know the fixture scripts through
# VORL_FIXTURES, or else through VORL_FIXTURES_DIR, the absolute path every test, benchmark
# and fuzz target is compiled with (tests/support/fixtures_dir.h). Label a test "threads" to also run it under ThreadSanitizer, "gl" when it
# needs a display (the Makefile runs ctest under Xvfb).
#
# The configurations: the plain one (what `make run` builds); VORL_SANITIZE, AddressSanitizer
# with UndefinedBehaviorSanitizer, which with clang also builds the libFuzzer targets
# (the project's libraries carry the fuzzer's coverage hooks); VORL_TSAN, ThreadSanitizer,
# which builds only the tests labelled "threads".

# A function with external linkage and no declaration seen before it is either used only
# in its own file (make it internal) or declared in a header the callers never include;
# both compilers say so, under different names.
set(VORL_WARNINGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND VORL_WARNINGS -Wmissing-prototypes)
else()
    list(APPEND VORL_WARNINGS -Wmissing-declarations)
endif()
set(VORL_ROOT ${CMAKE_SOURCE_DIR})

if(VORL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(VORL_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
# SDL's headers otherwise bring every x86 intrinsics header into each file that includes
# SDL.h: a third of compiling a game file. The files that use intrinsics include their own.
add_compile_definitions(SDL_DISABLE_IMMINTRIN_H)
# The builds that run the tests check, where a check costs too much for a player's build,
# that the program keeps its own bounds (VORL_TEST_BUILD).
if(VORL_SANITIZE OR VORL_TSAN)
    add_compile_definitions(VORL_TEST_BUILD)
endif()
# A test program's own code is compiled unoptimised in both sanitizer builds: optimising
# the long test functions under the sanitizers took most of that build's time, and the
# code under test, the libraries, keeps its optimisation. Under ASan+UBSan it goes without
# line tables too (an eighth of its compile time): a failed check names its file and line
# itself, and a report's stack still names the test function. Nor does it carry UBSan's
# null and alignment checks, which instrument every reference the standard library's
# templates bind there (a fifth of its compile time): the code under test keeps them, and
# AddressSanitizer still reports a null dereference in a test.
set(VORL_TEST_OPTIONS "")
if(VORL_SANITIZE)
    set(VORL_TEST_OPTIONS -O0 -g0 -fno-sanitize=null,alignment)
elseif(VORL_TSAN)
    set(VORL_TEST_OPTIONS -O0)
endif()
# The host's libraries (port/) likewise in both sanitizer builds: their code is mostly the
# standard library's templates, whose optimisation under the sanitizers cost twice their
# compilation, while what the tests run hot, the console layer and the game, keeps it.
# So do the scripts' libraries: a script's library call is charged by its input's size at
# the optimised code's pace, which the test builds hold every call to.
set(VORL_HOST_OPTIONS "")
if(VORL_SANITIZE OR VORL_TSAN)
    set(VORL_HOST_OPTIONS -O0)
endif()
set(VORL_HOST_HOT_LIBRARIES vorl_mods_scripts)
# libFuzzer comes with clang only: a sanitizer build with gcc has no fuzz targets.
set(VORL_FUZZ OFF)
if(VORL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(VORL_FUZZ ON)
elseif(VORL_SANITIZE)
    message(STATUS "AddressSanitizer build with ${CMAKE_CXX_COMPILER_ID}: no fuzz targets (they need clang)")
endif()
# mold links the many test executables several times faster than the system linker.
find_program(VORL_MOLD mold)
if(VORL_MOLD)
    add_link_options(-fuse-ld=mold)
endif()

function(vorl_add_tree dir)
    if(EXISTS ${dir}/CMakeLists.txt AND NOT dir STREQUAL CMAKE_SOURCE_DIR)
        add_subdirectory(${dir})
        return()
    endif()
    file(GLOB children LIST_DIRECTORIES true ${dir}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${child})
            vorl_add_tree(${child})
        endif()
    endforeach()
endfunction()

# The standard library's headers that the precompiled headers below hold.
set(VORL_PRECOMPILED_STD
    <algorithm> <array> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <random> <set>
    <sstream> <string> <string_view> <thread> <utility> <vector>)

# Under ThreadSanitizer, gcc spent four fifths of compiling a library file parsing the
# standard library's headers: each library reuses one precompiled header of them, made
# with its optimisation level (gcc refuses one made at another). Not with clang, which
# took longer through one, nor in the player's build, whose warnings at -O2 come through it.
function(vorl_library_pch name level)
    if(NOT VORL_TSAN)
        return()
    endif()
    set(pch vorl_library_pch_${level})
    if(NOT TARGET ${pch})
        add_library(${pch} OBJECT ${VORL_ROOT}/cmake/precompiled_unit.cpp)
        target_compile_options(${pch} PRIVATE ${VORL_WARNINGS})
        if(level STREQUAL host)
            target_compile_options(${pch} PRIVATE ${VORL_HOST_OPTIONS})
        endif()
        target_precompile_headers(${pch} PRIVATE ${VORL_PRECOMPILED_STD})
    endif()
    target_precompile_headers(${name} REUSE_FROM ${pch})
endfunction()

function(vorl_library name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEFINES;OPTIONS" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${VORL_ROOT})
    target_compile_options(${name} PRIVATE ${VORL_WARNINGS} ${A_OPTIONS})
    set(level optimised)
    if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${VORL_ROOT}/port(/|$)" AND NOT name IN_LIST VORL_HOST_HOT_LIBRARIES)
        target_compile_options(${name} PRIVATE ${VORL_HOST_OPTIONS})
        set(level host)
    endif()
    if(NOT A_OPTIONS)
        vorl_library_pch(${name} ${level})
    endif()
    target_compile_definitions(${name} PUBLIC ${A_DEFINES})
    target_link_libraries(${name} PUBLIC ${A_LIBS})
    set_property(GLOBAL APPEND PROPERTY VORL_LIBRARIES ${name})
endfunction()

# How many tests a program's source files define (TEST_P counts once per pattern).
function(vorl_count_tests out)
    set(count 0)
    foreach(src ${ARGN})
        if(NOT IS_ABSOLUTE ${src})
            set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
        endif()
        if(src MATCHES "\\.cpp$" AND EXISTS ${src})
            file(STRINGS ${src} found REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST)[ \t]*\\(")
            list(LENGTH found n)
            math(EXPR count "${count} + ${n}")
        endif()
    endforeach()
    set(${out} ${count} PARENT_SCOPE)
endfunction()

# ctest runs a test program in shards of about VORL_TESTS_PER_SHARD tests (Google Test's
# own sharding, each test in one shard), not a process per test: under the sanitizers a
# process's start, and a window test's GL driver, costs more than most tests themselves.
# Every program passes run whole and shuffled; a test that needs a process of its own
# starts one (tests/base/fresh_process.h). A shard is named <program>/<index>.
set(VORL_TESTS_PER_SHARD 16 CACHE STRING "Tests of one program that ctest runs in one process")
function(vorl_add_shards name)
    cmake_parse_arguments(A "SERIAL" "" "SOURCES;ENV;LABELS;ARGS" ${ARGN})
    vorl_count_tests(count ${A_SOURCES})
    math(EXPR shards "(${count} + ${VORL_TESTS_PER_SHARD} - 1) / ${VORL_TESTS_PER_SHARD}")
    if(shards LESS 1)
        set(shards 1)
    endif()
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
        set(test ${name}/${i})
        add_test(NAME ${test} COMMAND ${name} ${A_ARGS})
        # Outer limit only, for a shard that hangs: a fully loaded machine running the
        # sanitizer builds under software OpenGL takes many times a quiet one's time.
        set_tests_properties(${test} PROPERTIES TIMEOUT 1800
            ENVIRONMENT "${A_ENV};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
        if(A_LABELS)
            set_tests_properties(${test} PROPERTIES LABELS "${A_LABELS}")
        endif()
        # Tests that move the display's one pointer can't share the display with other windows.
        if(A_SERIAL)
            set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE)
        endif()
    endforeach()
endfunction()

# Parsing Google Test's and the standard library's headers was half of compiling a test
# file under the sanitizers; there every test program reuses one precompiled header of
# them. It is built with the test programs' own options: clang refuses a header
# precompiled at another optimisation level or with other sanitizers. The player's build
# (gcc, -O2) is left without one: through its precompiled header the standard library's
# headers lose their system header standing, and its bounds warnings about inlined string
# copies come through. Under ThreadSanitizer test code is not optimised, so nothing is
# inlined to warn about.
function(vorl_test_pch name)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT VORL_TSAN)
        return()
    endif()
    if(NOT TARGET vorl_test_pch)
        add_library(vorl_test_pch OBJECT ${VORL_ROOT}/cmake/precompiled_unit.cpp)
        target_compile_options(vorl_test_pch PRIVATE ${VORL_WARNINGS} ${VORL_TEST_OPTIONS})
        target_link_libraries(vorl_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
        target_precompile_headers(vorl_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${VORL_PRECOMPILED_STD})
    endif()
    target_precompile_headers(${name} REUSE_FROM vorl_test_pch)
endfunction()

function(vorl_test name)
    cmake_parse_arguments(A "SERIAL" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    if(VORL_TSAN AND NOT "threads" IN_LIST A_LABELS)
        return()
    endif()
    add_executable(${name} ${A_SOURCES})
    target_include_directories(${name} PRIVATE ${VORL_ROOT})
    target_compile_options(${name} PRIVATE ${VORL_WARNINGS} ${VORL_TEST_OPTIONS})
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(${name} PRIVATE VORL_FIXTURES_DIR="${VORL_ROOT}/tests/fixtures")
    vorl_test_pch(${name})
    set(env
        SDL_AUDIODRIVER=dummy
        VORL_FIXTURES=${VORL_ROOT}/tests/fixtures
        VORL_BUILD_DIR=${CMAKE_BINARY_DIR}
        ${A_ENV})
    # Mesa unloads its driver at exit, so the leak checker sees its allocations under an
    # unknown module that no suppression can name; tests with a display skip leak checks.
    if(VORL_SANITIZE AND "gl" IN_LIST A_LABELS)
        list(APPEND env ASAN_OPTIONS=detect_leaks=0:abort_on_error=0)
    endif()
    set(serial "")
    if(A_SERIAL)
        set(serial SERIAL)
    endif()
    vorl_add_shards(${name} SOURCES ${A_SOURCES} ENV ${env} LABELS ${A_LABELS} ${serial})
    set_property(GLOBAL APPEND PROPERTY VORL_TEST_TARGETS ${name})
endfunction()

function(vorl_bench name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    # The plain build compiles the benchmarks; the sanitizer builds have no use for them.
    if(VORL_TSAN OR VORL_SANITIZE)
        return()
    endif()
    add_executable(${name} ${A_SOURCES})
    target_include_directories(${name} PRIVATE ${VORL_ROOT})
    target_compile_options(${name} PRIVATE ${VORL_WARNINGS})
    target_link_libraries(${name} PRIVATE ${A_LIBS} Threads::Threads)
    target_compile_definitions(${name} PRIVATE VORL_FIXTURES_DIR="${VORL_ROOT}/tests/fixtures")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    set_property(GLOBAL APPEND PROPERTY VORL_BENCH_TARGETS ${name})
endfunction()

function(vorl_fuzz name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS;ARGS" ${ARGN})
    if(NOT VORL_FUZZ)
        return()
    endif()
    add_executable(${name} ${A_SOURCES})
    target_include_directories(${name} PRIVATE ${VORL_ROOT})
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # Run by hand from any folder, a target still finds the fixture scripts.
    target_compile_definitions(${name} PRIVATE VORL_FIXTURES_DIR="${VORL_ROOT}/tests/fixtures")
    add_test(NAME ${name}
        COMMAND ${name} -max_total_time=${VORL_FUZZ_SECONDS} -rss_limit_mb=2048 ${A_ARGS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz
        ENVIRONMENT "SDL_AUDIODRIVER=dummy;SDL_VIDEODRIVER=offscreen;VORL_FIXTURES=${VORL_ROOT}/tests/fixtures")
    set_property(GLOBAL APPEND PROPERTY VORL_FUZZ_TARGETS ${name})
endfunction()

function(vorl_program_link)
    set_property(GLOBAL APPEND PROPERTY VORL_PROGRAM_LIBS ${ARGN})
endfunction()

# The folder's test_*.cpp files go into one executable per kind, so each kind is linked
# once however many files it has: <folder>_tests; <folder>_threads, the files named
# test_*_threads.cpp or listed in THREADED (they also run under ThreadSanitizer, which
# builds only these); <folder>_gl, the files named test_*_gl.cpp or listed in GL (they
# open windows);
# <folder>_threads_gl, both. SERIAL files (each test alone on the display) and ALONE files
# (whose loading sets process-wide state, such as an environment variable read once) get
# an executable of their own, <folder>_<stem>. EXCLUDE leaves files to the caller.
function(vorl_tests_from_glob)
    cmake_parse_arguments(A "" "" "LIBS;LABELS;ENV;THREADED;GL;SERIAL;ALONE;EXCLUDE;SOURCES;DEFINES" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
    file(RELATIVE_PATH rel ${VORL_ROOT}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" prefix "${rel}")
    set(groups "")
    foreach(t ${tests})
        get_filename_component(stem ${t} NAME_WE)
        if(stem IN_LIST A_EXCLUDE)
            continue()
        endif()
        set(kind "")
        if(stem MATCHES "_threads$" OR stem IN_LIST A_THREADED)
            list(APPEND kind threads)
        endif()
        if(stem MATCHES "_gl$" OR stem IN_LIST A_GL)
            list(APPEND kind gl)
        endif()
        if(stem IN_LIST A_SERIAL OR stem IN_LIST A_ALONE)
            set(group ${stem})
        elseif(kind)
            list(JOIN kind "_" group)
        else()
            set(group tests)
        endif()
        if(NOT group IN_LIST groups)
            list(APPEND groups ${group})
            set(kind_${group} ${kind})
            set(files_${group} "")
            set(serial_${group} "")
            if(stem IN_LIST A_SERIAL)
                set(serial_${group} SERIAL)
            endif()
        endif()
        list(APPEND files_${group} ${t})
    endforeach()
    foreach(group ${groups})
        set(name ${prefix}_${group})
        vorl_test(${name} SOURCES ${files_${group}} ${A_SOURCES} LIBS ${A_LIBS}
            LABELS ${A_LABELS} ${kind_${group}} ENV ${A_ENV} ${serial_${group}})
        if(A_DEFINES AND TARGET ${name})
            target_compile_definitions(${name} PRIVATE ${A_DEFINES})
        endif()
    endforeach()
endfunction()

# The project's libraries that `lib` links directly (generator expressions unwrapped).
function(vorl_library_links lib out)
    get_property(known GLOBAL PROPERTY VORL_LIBRARIES)
    get_target_property(links ${lib} LINK_LIBRARIES)
    set(found "")
    foreach(l IN LISTS links)
        string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" l "${l}")
        if(l IN_LIST known AND NOT l IN_LIST found)
            list(APPEND found ${l})
        endif()
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# Depth-first walk from `lib`; stops the configuration when a library is met again on
# the path it is reached from (a link cycle). `done` collects the libraries checked.
function(vorl_walk_links lib path done_var)
    set(done ${${done_var}})
    vorl_library_links(${lib} links)
    foreach(l IN LISTS links)
        if(l IN_LIST path)
            list(JOIN path " -> " text)
            message(FATAL_ERROR "Link cycle between the project's libraries: ${text} -> ${l}")
        endif()
        if(NOT l IN_LIST done)
            vorl_walk_links(${l} "${path};${l}" done)
        endif()
    endforeach()
    list(APPEND done ${lib})
    set(${done_var} ${done} PARENT_SCOPE)
endfunction()

# Every project library `lib` links, directly or through others.
function(vorl_links_below lib out)
    set(below "")
    set(todo ${lib})
    while(todo)
        list(POP_FRONT todo l)
        vorl_library_links(${l} links)
        foreach(d IN LISTS links)
            if(NOT d IN_LIST below)
                list(APPEND below ${d})
                list(APPEND todo ${d})
            endif()
        endforeach()
    endwhile()
    set(${out} ${below} PARENT_SCOPE)
endfunction()

# The project's own source files of a library, absolute; an object library it links
# (the game code in the registry) is archived into it, so its files count as the library's.
function(vorl_library_sources lib out)
    get_property(known GLOBAL PROPERTY VORL_LIBRARIES)
    get_target_property(dir ${lib} SOURCE_DIR)
    get_target_property(sources ${lib} SOURCES)
    get_target_property(links ${lib} LINK_LIBRARIES)
    foreach(l IN LISTS links)
        if(l IN_LIST known)
            get_target_property(type ${l} TYPE)
            if(type STREQUAL "OBJECT_LIBRARY")
                vorl_library_sources(${l} more)
                list(APPEND sources ${more})
            endif()
        endif()
    endforeach()
    set(found "")
    foreach(src IN LISTS sources)
        # A library built from an object library's objects holds that library's sources.
        if(src MATCHES "^\\$<TARGET_OBJECTS:([^>]+)>$")
            vorl_library_sources(${CMAKE_MATCH_1} more)
            list(APPEND found ${more})
            continue()
        endif()
        if(NOT IS_ABSOLUTE "${src}")
            set(src ${dir}/${src})
        endif()
        if(src MATCHES "^${VORL_ROOT}/" AND src MATCHES "\\.(c|cpp)$")
            list(APPEND found ${src})
        endif()
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# Libraries form layers: each links only what lies below it, never in a circle. The
# configuration stops on a cycle of link lists; layers.txt lists each library's archive
# and what lies below it, and layer_sources.txt its source files, for the test that checks
# the archives' calls and the files' #include lines against them.
function(vorl_check_layers)
    get_property(libs GLOBAL PROPERTY VORL_LIBRARIES)
    set(done "")
    set(lines "")
    set(source_lines "")
    foreach(lib IN LISTS libs)
        if(NOT lib IN_LIST done)
            vorl_walk_links(${lib} ${lib} done)
        endif()
        get_target_property(dir ${lib} SOURCE_DIR)
        get_target_property(type ${lib} TYPE)
        if(type STREQUAL "STATIC_LIBRARY" AND NOT dir MATCHES "^${VORL_ROOT}/tests")
            vorl_links_below(${lib} below)
            list(JOIN below "\t" below_text)
            string(APPEND lines "${lib}\t$<TARGET_FILE:${lib}>\t${below_text}\n")
            vorl_library_sources(${lib} sources)
            list(JOIN sources "\t" sources_text)
            string(APPEND source_lines "${lib}\t${sources_text}\n")
        endif()
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/layers.txt CONTENT "${lines}")
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/layer_sources.txt CONTENT "${source_lines}")
endfunction()

# Aggregate targets the Makefile builds in the special build folders.
function(vorl_finish)
    vorl_check_layers()
    get_property(tests GLOBAL PROPERTY VORL_TEST_TARGETS)
    get_property(benches GLOBAL PROPERTY VORL_BENCH_TARGETS)
    get_property(fuzzers GLOBAL PROPERTY VORL_FUZZ_TARGETS)
    get_property(program_libs GLOBAL PROPERTY VORL_PROGRAM_LIBS)
    if(TARGET vorl AND program_libs)
        target_link_libraries(vorl PRIVATE ${program_libs})
    endif()
    # The fuzz targets steer by the coverage of the project's libraries.
    if(VORL_FUZZ)
        get_property(libs GLOBAL PROPERTY VORL_LIBRARIES)
        foreach(lib IN LISTS libs)
            target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
        endforeach()
    endif()
    add_custom_target(all_tests)
    add_custom_target(all_benches)
    add_custom_target(all_fuzzers)
    if(tests)
        add_dependencies(all_tests ${tests})
    endif()
    if(benches)
        add_dependencies(all_benches ${benches})
    endif()
    if(fuzzers)
        add_dependencies(all_fuzzers ${fuzzers})
    endif()
endfunction()
