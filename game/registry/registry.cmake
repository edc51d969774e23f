# The function and variable registries are generated at build time from the tables here.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(registry_gen_dir ${CMAKE_BINARY_DIR}/generated)
set(registry_gen ${registry_gen_dir}/game/registry)
set(registry_outputs
    ${registry_gen}/game_functions.gen.h
    ${registry_gen}/game_function_count.gen.h
    ${registry_gen}/game_impls.gen.h
    ${registry_gen}/game_registry.gen.cpp
    ${registry_gen}/game_probes.gen.cpp
    ${registry_gen}/game_variables.gen.h
    ${registry_gen}/game_variables.gen.cpp
    ${registry_gen}/game_host_fields.gen.cpp
    ${registry_gen}/game_pointer_uses.gen.h
    ${registry_gen}/game_pointer_uses.gen.cpp)
add_custom_command(
    OUTPUT ${registry_outputs}
    COMMAND Python3::Interpreter ${VORL_ROOT}/tools/gen_registry.py ${CMAKE_CURRENT_SOURCE_DIR} ${registry_gen_dir}
    DEPENDS ${VORL_ROOT}/tools/gen_registry.py
            ${CMAKE_CURRENT_SOURCE_DIR}/functions.tsv
            ${CMAKE_CURRENT_SOURCE_DIR}/variables.tsv
            ${CMAKE_CURRENT_SOURCE_DIR}/pointer_tables.tsv
            ${CMAKE_CURRENT_SOURCE_DIR}/host_fields.tsv
    COMMENT "Generating the game registries")
add_custom_target(game_registry_generated DEPENDS ${registry_outputs})

# The registry TUs are large and mechanical: no optimisation flags beyond the build's.
target_sources(vorl_registry PRIVATE
    ${registry_gen}/game_registry.gen.cpp
    ${registry_gen}/game_variables.gen.cpp
    ${registry_gen}/game_host_fields.gen.cpp
    ${registry_gen}/game_pointer_uses.gen.cpp)
target_include_directories(vorl_registry PUBLIC ${registry_gen_dir})
add_dependencies(vorl_registry game_registry_generated)
set_property(GLOBAL PROPERTY VORL_REGISTRY_PROBES ${registry_gen}/game_probes.gen.cpp)
