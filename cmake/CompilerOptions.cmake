# Compiler and linker options, chosen per toolchain. MSVC and clang-cl take
# MSVC-style options and link with link.exe or lld-link; GCC and clang (as a
# MinGW-w64 compiler or natively) take GNU-style options, and MinGW-w64
# links with GNU ld or lld.
option(QUORVEL_WERROR "Treat compiler warnings as errors" OFF)

# Warnings for our own code only; third-party code keeps its own settings.
add_library(quorvel_warnings INTERFACE)
if(MSVC)
    target_compile_options(quorvel_warnings INTERFACE
        $<$<COMPILE_LANGUAGE:C,CXX>:/W4 $<$<BOOL:${QUORVEL_WERROR}>:/WX>>)
else()
    target_compile_options(quorvel_warnings INTERFACE
        $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra $<$<BOOL:${QUORVEL_WERROR}>:-Werror>>)
endif()

# The tests' own code (their programs, GoogleTest, the tests' support
# libraries) is most of what a build with tests compiles. In an optimised
# GCC build it is compiled for debugging (-Og) with line tables only (-g1),
# which takes two thirds of the time of -Os or -Oz with full debug
# information, compile and link, and still gives a failing test's backtrace
# its lines; the code under test keeps the build type's flags. (clang takes
# as long either way, and Zig's builds already compile the tests without
# debug information.)
add_library(quorvel_test_code INTERFACE)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(quorvel_test_code INTERFACE
        "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>:-Og;-g1>")
endif()

# The C and C++ runtimes go inside every module we build, so a host needs
# nothing but Windows' own DLLs.
set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
if(MINGW)
    add_link_options(-static)
endif()
# An optimised Windows build is optimised for size, with GCC 12 -Oz, else
# -Os: a call's time is WMI's. (clang's -Oz leaves type_info's equality out
# of line, which GCC's libstdc++ defines too, and lld refuses the pair.) The
# compiler driver sees the flags at the link too, and Zig builds the
# runtimes it links in at the link's optimisation level.
if(MINGW)
    set(_quorvel_size_flag -Os)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
        set(_quorvel_size_flag -Oz)
    endif()
    foreach(_quorvel_lang C CXX)
        foreach(_quorvel_config RELEASE MINSIZEREL)
            string(REGEX REPLACE "(^| )-O[0-9sz]( |$)" " " _quorvel_flags "${CMAKE_${_quorvel_lang}_FLAGS_${_quorvel_config}}")
            string(STRIP "${_quorvel_size_flag} ${_quorvel_flags}" CMAKE_${_quorvel_lang}_FLAGS_${_quorvel_config})
        endforeach()
    endforeach()
    unset(_quorvel_size_flag)
    unset(_quorvel_lang)
    unset(_quorvel_config)
    unset(_quorvel_flags)
endif()
if(MINGW OR QUORVEL_ZIG_STATIC_LINUX)
    add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffunction-sections> $<$<COMPILE_LANGUAGE:C,CXX>:-fdata-sections>)
endif()

# ASLR, high-entropy addresses and DEP are the linkers' defaults today; said
# here so that no linker's default can take them away. With MSVC-style
# linkers also Control Flow Guard and CET shadow-stack compatibility.
if(MSVC)
    add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:/guard:cf>)
    add_link_options(/guard:cf /CETCOMPAT /DYNAMICBASE /NXCOMPAT)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        add_link_options(/HIGHENTROPYVA)
    endif()
elseif(MINGW)
    add_link_options(LINKER:--dynamicbase LINKER:--nxcompat)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        add_link_options(LINKER:--high-entropy-va)
    endif()
endif()

# Which linker the MinGW-w64 compiler driver runs: GNU ld or lld.
set(QUORVEL_MINGW_LLD OFF)
if(MINGW)
    separate_arguments(_quorvel_link_flags NATIVE_COMMAND "${CMAKE_SHARED_LINKER_FLAGS}")
    set(_quorvel_target_flag)
    if(CMAKE_CXX_COMPILER_TARGET)
        set(_quorvel_target_flag ${CMAKE_CXX_COMPILE_OPTIONS_TARGET}${CMAKE_CXX_COMPILER_TARGET})
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${_quorvel_target_flag} ${_quorvel_link_flags} -Wl,--version
        OUTPUT_VARIABLE _quorvel_linker_version ERROR_VARIABLE _quorvel_linker_version)
    if(_quorvel_linker_version MATCHES "LLD")
        set(QUORVEL_MINGW_LLD ON)
        # lld ignores SOURCE_DATE_EPOCH; with -Brepro it stamps a hash of
        # the module in place of the time.
        add_link_options(LINKER:-Xlink=-Brepro)
        # lld can give an optimised build a PDB; its objects need CodeView
        # debug information for that.
        add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:Release,MinSizeRel>>:-g;-gcodeview>")
    endif()
    unset(_quorvel_link_flags)
    unset(_quorvel_target_flag)
    unset(_quorvel_linker_version)
    if(NOT QUORVEL_MINGW_LLD AND NOT QUORVEL_LLVM_RUNTIME_SOURCE_DIR)
        # GNU ld: an optimised build's DWARF goes into a debug file of its
        # own beside each shipped module (see quorvel_link_shipped_module).
        # -g does not change the code GCC makes.
        add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:Release,MinSizeRel>>:-g>")
    endif()
endif()

# A module we ship keeps only what it uses of the static runtime and, in an
# optimised build, carries no symbol table and no debug information: that
# is in a debug file of its own, which the symbols archive ships. With lld
# it is a PDB, which the module names by file name only, not by the build
# folder's path; with GNU ld it is the DWARF, moved into MODULE.debug, which
# the module names in a GNU debug link (file name and checksum), where gdb
# and lldb look for it, and beside it a PDB of the module's public symbols,
# which its CodeView record names by file name, GUID and age, for WinDbg,
# Visual Studio and crash-dump pipelines (GCC writes no CodeView, so the
# PDB has no types or source lines). (MSVC-style linkers drop unused code
# by default.)
function(quorvel_link_shipped_module target)
    # The static Linux program (cmake/toolchains/zig-linux-common.cmake):
    # stripped, with no debug file, as the Zig builds for Windows.
    if(QUORVEL_ZIG_STATIC_LINUX)
        target_link_options(${target} PRIVATE LINKER:--gc-sections $<$<CONFIG:Release,MinSizeRel>:-s>)
        return()
    endif()
    if(NOT MINGW)
        return()
    endif()
    set(optimised $<CONFIG:Release,MinSizeRel>)
    target_link_options(${target} PRIVATE LINKER:--gc-sections)
    if(QUORVEL_LLVM_RUNTIME)
        # Zig: no debug file to ship (see quorvel_link_llvm_runtime_module).
        quorvel_link_llvm_runtime_module(${target})
        return()
    endif()
    if(QUORVEL_MINGW_LLD)
        target_link_options(${target} PRIVATE $<${optimised}:-s>
            $<${optimised}:LINKER:--pdb=> "$<${optimised}:LINKER:-Xlink=-pdbaltpath:%_PDB%>")
        # With a PDB, lld keeps the DWARF sections of the runtime's own
        # objects despite -s; stripping them keeps the entry naming the PDB.
        if(NOT CMAKE_OBJCOPY)
            message(FATAL_ERROR "no objcopy to strip ${target}: install llvm")
        endif()
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND "$<IF:${optimised},${CMAKE_OBJCOPY};--strip-debug;$<TARGET_FILE:${target}>,${CMAKE_COMMAND};-E;true>"
            COMMAND_EXPAND_LISTS VERBATIM)
        set_target_properties(${target} PROPERTIES
            QUORVEL_DEBUG_FILE $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb)
        return()
    endif()
    quorvel_find_release_tool(QUORVEL_MINGW_OBJCOPY ${MINGW_TRIPLET}-objcopy ${QUORVEL_MINGW_BINUTILS_PACKAGE})
    # Run in the module's folder: the debug link holds the name it is given.
    # objcopy writes the PE header's time anew: SOURCE_DATE_EPOCH, as the link did.
    set(objcopy ${QUORVEL_MINGW_OBJCOPY})
    if(NOT QUORVEL_SOURCE_DATE_EPOCH STREQUAL "")
        set(objcopy ${CMAKE_COMMAND};-E;env;SOURCE_DATE_EPOCH=${QUORVEL_SOURCE_DATE_EPOCH};${objcopy})
    endif()
    set(module $<TARGET_FILE_NAME:${target}>)
    set(nothing ${CMAKE_COMMAND};-E;true)
    # The PDB's GUID is a digest of the module as linked; ld records the
    # build folder and the time in the PDB, which NormalizePdb.py makes the
    # same wherever and whenever it is built.
    set(pdb ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${target}.pdb)
    target_link_options(${target} PRIVATE "$<${optimised}:LINKER:--pdb=${pdb}>")
    set(normalize_pdb ${QUORVEL_PYTHON};${PROJECT_SOURCE_DIR}/release/NormalizePdb.py;--build-dir;${PROJECT_BINARY_DIR})
    if(NOT QUORVEL_SOURCE_DATE_EPOCH STREQUAL "")
        list(APPEND normalize_pdb --time ${QUORVEL_SOURCE_DATE_EPOCH})
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "$<IF:${optimised},${objcopy};--only-keep-debug;${module};${module}.debug,${nothing}>"
        COMMAND "$<IF:${optimised},${objcopy};--strip-all;--add-gnu-debuglink=${module}.debug;${module},${nothing}>"
        COMMAND "$<IF:${optimised},${normalize_pdb};${pdb},${nothing}>"
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        COMMAND_EXPAND_LISTS VERBATIM)
    set_target_properties(${target} PROPERTIES QUORVEL_DEBUG_FILE "$<TARGET_FILE:${target}>.debug;${pdb}")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/LlvmRuntime.cmake)
