# Build helpers shared by every module directory.
#
#   vorl_library(name SOURCES ... [LIBS ...] [DEFINES ...] [OPTIONS ...])
#   vorl_test(name SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [SERIAL])
#   vorl_bench(name SOURCES ... [LIBS ...])
#   vorl_fuzz(name SOURCES ... [LIBS ...])
#   vorl_program_link(lib ...)      link a module's library into build/vorl
#   vorl_tests_from_glob(LIBS ... [LABELS ...] [THREADED stems...] [SERIAL stems...]
#                        [SOURCES ...] [DEFINES ...])
#                                   one test executable per test_*.cpp here, each built with
#                                   the extra SOURCES (test_*_threads.cpp also runs under TSan,
#                                   test_*_gl.cpp is labelled "gl"; SERIAL ones run alone)
#
# Tests always run with the dummy SDL audio driver and know the fixture scripts through
# VORL_FIXTURES. Label a test "threads" to also run it under ThreadSanitizer, "gl" when it
# needs a display (the Makefile runs ctest under Xvfb).

set(VORL_WARNINGS -Wall -Wextra)
set(VORL_ROOT ${CMAKE_SOURCE_DIR})

if(VORL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(VORL_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
if(VORL_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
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

function(vorl_library name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEFINES;OPTIONS" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${VORL_ROOT})
    target_compile_options(${name} PRIVATE ${VORL_WARNINGS} ${A_OPTIONS})
    target_compile_definitions(${name} PUBLIC ${A_DEFINES})
    target_link_libraries(${name} PUBLIC ${A_LIBS})
    set_property(GLOBAL APPEND PROPERTY VORL_LIBRARIES ${name})
endfunction()

function(vorl_test name)
    cmake_parse_arguments(A "SERIAL" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    if(VORL_FUZZ)
        return()
    endif()
    if(VORL_TSAN AND NOT "threads" IN_LIST A_LABELS)
        return()
    endif()
    add_executable(${name} ${A_SOURCES})
    target_include_directories(${name} PRIVATE ${VORL_ROOT})
    target_compile_options(${name} PRIVATE ${VORL_WARNINGS})
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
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
    # An empty LABELS value would swallow the next property name, so pass it only when set.
    # gtest_discover_tests flattens a list-valued ENVIRONMENT to its first entry, so the
    # environment travels through the executor that runs discovery and every test alike.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${env}")
    set(props TIMEOUT 600)
    if(A_LABELS)
        list(APPEND props LABELS "${A_LABELS}")
    endif()
    # Tests that move the display's one pointer can't share the display with other windows.
    if(A_SERIAL)
        list(APPEND props RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${props})
    set_property(GLOBAL APPEND PROPERTY VORL_TEST_TARGETS ${name})
endfunction()

function(vorl_bench name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    # The plain build compiles the benchmarks; the sanitizer builds have no use for them.
    if(VORL_FUZZ OR VORL_TSAN OR VORL_SANITIZE)
        return()
    endif()
    add_executable(${name} ${A_SOURCES})
    target_include_directories(${name} PRIVATE ${VORL_ROOT})
    target_compile_options(${name} PRIVATE ${VORL_WARNINGS})
    target_link_libraries(${name} PRIVATE ${A_LIBS} Threads::Threads)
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
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name}
        COMMAND ${name} -max_total_time=${VORL_FUZZ_SECONDS} -rss_limit_mb=2048 ${A_ARGS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz
        ENVIRONMENT "SDL_AUDIODRIVER=dummy;SDL_VIDEODRIVER=offscreen;VORL_FIXTURES=${VORL_ROOT}/tests/fixtures")
    set_property(GLOBAL APPEND PROPERTY VORL_FUZZ_TARGETS ${name})
endfunction()

function(vorl_program_link)
    set_property(GLOBAL APPEND PROPERTY VORL_PROGRAM_LIBS ${ARGN})
endfunction()

function(vorl_tests_from_glob)
    cmake_parse_arguments(A "" "" "LIBS;LABELS;ENV;THREADED;SERIAL;SOURCES;DEFINES" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
    file(RELATIVE_PATH rel ${VORL_ROOT}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" prefix "${rel}")
    foreach(t ${tests})
        get_filename_component(stem ${t} NAME_WE)
        set(labels ${A_LABELS})
        # test_<name>_threads.cpp, or a name listed in THREADED, also runs under TSan.
        if(stem MATCHES "_threads$" OR stem IN_LIST A_THREADED)
            list(APPEND labels threads)
        endif()
        # test_<name>_gl.cpp opens windows on the display.
        if(stem MATCHES "_gl$")
            list(APPEND labels gl)
        endif()
        set(serial "")
        if(stem IN_LIST A_SERIAL)
            set(serial SERIAL)
        endif()
        vorl_test(${prefix}_${stem} SOURCES ${t} ${A_SOURCES} LIBS ${A_LIBS} LABELS ${labels} ENV ${A_ENV} ${serial})
        if(A_DEFINES AND TARGET ${prefix}_${stem})
            target_compile_definitions(${prefix}_${stem} PRIVATE ${A_DEFINES})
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

# Libraries form layers: each links only what lies below it, never in a circle. The
# configuration stops on a cycle of link lists; layers.txt lists each library's archive
# and what lies below it for the test that checks the archives' calls against it.
function(vorl_check_layers)
    get_property(libs GLOBAL PROPERTY VORL_LIBRARIES)
    set(done "")
    set(lines "")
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
        endif()
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/layers.txt CONTENT "${lines}")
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
