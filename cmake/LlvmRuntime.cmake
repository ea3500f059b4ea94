# LLVM's C++ runtime (libc++, libc++abi, libunwind) as Zig links it
# statically into a MinGW-w64 module, and what the module needs of its own
# so that the runtime does not reach the host: Zig 0.11 builds libunwind
# without hidden symbols, so every module would export its _Unwind_* and
# unw_* functions beside ours; and its linker stamps the wall clock into
# the PE headers, which no option of zig's linker changes.
#
# QUORVEL_LLVM_RUNTIME_SOURCE_DIR (set by the Zig toolchain files) is the
# folder with the runtime's sources, Zig's lib/. Included from
# CompilerOptions.cmake; without that folder it does nothing.
set(QUORVEL_LLVM_RUNTIME OFF)
if(NOT MINGW OR NOT QUORVEL_LLVM_RUNTIME_SOURCE_DIR)
    return()
endif()
set(QUORVEL_LLVM_RUNTIME ON)

# libunwind from Zig's own sources, with _LIBUNWIND_HIDE_SYMBOLS, which
# drops its __declspec(dllexport). Its objects go into every module we ship,
# so the linker never takes the exporting copy from Zig's libunwind.a.
set(_quorvel_unwind ${QUORVEL_LLVM_RUNTIME_SOURCE_DIR}/libunwind)
set(_quorvel_unwind_sources
    ${_quorvel_unwind}/src/libunwind.cpp
    ${_quorvel_unwind}/src/Unwind-seh.cpp
    ${_quorvel_unwind}/src/UnwindLevel1.c
    ${_quorvel_unwind}/src/UnwindLevel1-gcc-ext.c
    ${_quorvel_unwind}/src/gcc_personality_v0.c
    ${_quorvel_unwind}/src/UnwindRegistersRestore.S
    ${_quorvel_unwind}/src/UnwindRegistersSave.S)
foreach(_quorvel_source ${_quorvel_unwind_sources})
    if(NOT EXISTS ${_quorvel_source})
        message(FATAL_ERROR "libunwind source ${_quorvel_source} is missing: not Zig 0.11's lib/ folder")
    endif()
endforeach()
# Its register save and restore are assembly, by the C compiler.
set(CMAKE_ASM_COMPILER ${CMAKE_C_COMPILER})
enable_language(ASM)
add_library(quorvel_hidden_libunwind OBJECT ${_quorvel_unwind_sources})
target_include_directories(quorvel_hidden_libunwind PRIVATE ${_quorvel_unwind}/include)
target_compile_definitions(quorvel_hidden_libunwind PRIVATE
    _LIBUNWIND_HIDE_SYMBOLS _LIBUNWIND_IS_NATIVE_ONLY NDEBUG)
target_compile_options(quorvel_hidden_libunwind PRIVATE
    -w -g0 $<$<COMPILE_LANGUAGE:C,CXX>:-funwind-tables> $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
    $<$<COMPILE_LANGUAGE:C>:-std=c99>)
unset(_quorvel_unwind)
unset(_quorvel_unwind_sources)
unset(_quorvel_source)

# For a module we ship: the hidden libunwind, a PDB of its public symbols
# beside it, and the PE timestamps (file header, export and debug
# directories) set to SOURCE_DATE_EPOCH after the link.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
# Zig's linker names every object and library by its absolute path in a
# PDB, and with CodeView in the objects, every header too: the objects are
# compiled without debug information, and an optimised module is linked
# stripped and then again with a PDB (cmake/toolchains/zig/zig-driver),
# which NormalizePdb.py writes anew without the build, source and tools
# folders, naming it in the module by a GUID made from the module itself, so
# that both are the same bytes wherever they are built. As with GNU ld's,
# the PDB holds the public symbols, for WinDbg, Visual Studio and crash-dump
# pipelines.
add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:Release,MinSizeRel>>:-g0>")
function(quorvel_link_llvm_runtime_module target)
    target_link_libraries(${target} PRIVATE quorvel_hidden_libunwind)
    set(optimised $<CONFIG:Release,MinSizeRel>)
    set(pdb ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${target}.pdb)
    target_link_options(${target} PRIVATE $<${optimised}:-s> $<${optimised}:--pdb-beside=${pdb}>)
    if(NOT QUORVEL_SOURCE_DATE_EPOCH STREQUAL "")
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/release/SetPeTimestamp.py
                    --time ${QUORVEL_SOURCE_DATE_EPOCH} $<TARGET_FILE:${target}>
            VERBATIM)
    endif()
    set(normalize_pdb ${Python3_EXECUTABLE};${PROJECT_SOURCE_DIR}/release/NormalizePdb.py;--build-dir;${PROJECT_BINARY_DIR}
        --source-dir;${PROJECT_SOURCE_DIR};--tools-dir;${QUORVEL_ZIG_TOOLS_DIR};--image;$<TARGET_FILE:${target}>)
    if(NOT QUORVEL_SOURCE_DATE_EPOCH STREQUAL "")
        list(APPEND normalize_pdb --time ${QUORVEL_SOURCE_DATE_EPOCH})
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "$<IF:${optimised},${normalize_pdb};${pdb},${CMAKE_COMMAND};-E;true>"
        COMMAND_EXPAND_LISTS VERBATIM)
    set_target_properties(${target} PROPERTIES QUORVEL_DEBUG_FILE ${pdb})
endfunction()
